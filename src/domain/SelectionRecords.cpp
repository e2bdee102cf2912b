/*
 * Stores per-protocol region choices as ordered name-to-id pairs and converts them to and from
 * one-member JSON records. Both record types share the lookup, serialisation and lenient parsing
 * helpers. Keys are protocol display names, so a protocol whose display name changes no longer
 * matches its saved entries.
 */
#include "domain/SelectionRecords.h"

#include "domain/JsonText.h"
#include "domain/RegionEntity.h"

namespace vu {

namespace {

// Linear scan; when a name is repeated, the first pair wins.
std::optional<QString> lookup(const ProtocolRegionMap &map, const QString &key)
{
    for (const auto &[name, region] : map) {
        if (name == key)
            return region;
    }
    return std::nullopt;
}

// Nests the pairs under `member`, e.g. {"protocolRegions":{"X":"fastest"}}; a repeated name ends
// up as one key holding its last region.
nlohmann::ordered_json mapToJson(const char *member, const ProtocolRegionMap &map)
{
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    for (const auto &[name, region] : map)
        inner[name.toStdString()] = region.toStdString();
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record[member] = std::move(inner);
    return record;
}

// The member must be an object whose every value is a string.
std::optional<ProtocolRegionMap> mapFromJsonText(const QString &text, const char *member)
{
    // Any failure, from invalid JSON to a non-string value, gives an empty result instead of an
    // exception.
    try {
        const nlohmann::ordered_json record = json::parse(text);
        if (!record.is_object())
            return std::nullopt;
        auto it = record.find(member);
        if (it == record.end() || !it->is_object())
            return std::nullopt;
        ProtocolRegionMap map;
        // The pairs follow the member order of the stored object.
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            if (!entry.value().is_string())
                return std::nullopt;
            map.append({QString::fromStdString(entry.key()), json::toQString(entry.value())});
        }
        return map;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString CountryCachedData::getCountryForProtocol(VpnProtocol protocol) const
{
    // A protocol with no entry falls back to the fastest-region id.
    return lookup(protocolCountries, displayName(protocol)).value_or(fastestRegionId());
}

nlohmann::ordered_json CountryCachedData::toJson() const
{
    return mapToJson("protocolCountries", protocolCountries);
}

std::optional<CountryCachedData> CountryCachedData::fromJsonText(const QString &text)
{
    auto map = mapFromJsonText(text, "protocolCountries");
    if (!map)
        return std::nullopt;
    return CountryCachedData {std::move(*map)};
}

ProtocolRegionData ProtocolRegionData::createDefault()
{
    ProtocolRegionData data;
    // One entry per protocol, in kVpnProtocols order.
    for (VpnProtocol protocol : kVpnProtocols)
        data.protocolRegions.append({displayName(protocol), fastestRegionId()});
    return data;
}

std::optional<QString> ProtocolRegionData::getRegionForProtocol(VpnProtocol protocol) const
{
    // Unlike getCountryForProtocol, a missing entry stays empty rather than defaulting.
    return lookup(protocolRegions, displayName(protocol));
}

ProtocolRegionData ProtocolRegionData::copyWithRegion(VpnProtocol protocol, const QString &regionId) const
{
    // Changes a copy and leaves this record untouched.
    ProtocolRegionData copy = *this;
    const QString key = displayName(protocol);
    for (auto &entry : copy.protocolRegions) {
        if (entry.first == key) {
            entry.second = regionId;
            return copy;
        }
    }
    copy.protocolRegions.append({key, regionId});
    return copy;
}

nlohmann::ordered_json ProtocolRegionData::toJson() const
{
    return mapToJson("protocolRegions", protocolRegions);
}

std::optional<ProtocolRegionData> ProtocolRegionData::fromJsonText(const QString &text)
{
    auto map = mapFromJsonText(text, "protocolRegions");
    if (!map)
        return std::nullopt;
    // Like CountryCachedData, gives an empty result rather than throwing when the text is not this
    // record.
    return ProtocolRegionData {std::move(*map)};
}

} // namespace vu
