#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "domain/VpnProtocol.h"

namespace vu {

// Protocol display name to region id, in insertion order.
using ProtocolRegionMap = QList<QPair<QString, QString>>;

// The region last chosen for the selected protocol, kept under "cached_country_data".
struct CountryCachedData
{
    ProtocolRegionMap protocolCountries;

    // The entry for the protocol, or "fastest".
    QString getCountryForProtocol(VpnProtocol protocol) const;

    nlohmann::ordered_json toJson() const;
    // Empty when the text is not this record (never throws).
    static std::optional<CountryCachedData> fromJsonText(const QString &text);
};

// The region chosen for each protocol, kept under "cached_protocol_regions".
struct ProtocolRegionData
{
    ProtocolRegionMap protocolRegions;

    // Every protocol, in order, on "fastest".
    static ProtocolRegionData createDefault();

    std::optional<QString> getRegionForProtocol(VpnProtocol protocol) const;
    // A copy with one entry set: an existing entry keeps its place, a new one is appended.
    ProtocolRegionData copyWithRegion(VpnProtocol protocol, const QString &regionId) const;

    nlohmann::ordered_json toJson() const;
    static std::optional<ProtocolRegionData> fromJsonText(const QString &text);
};

} // namespace vu
