#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace vu {

// The region id that names no country: the server picks.
inline QString fastestRegionId()
{
    return QStringLiteral("fastest");
}

// One catalogue entry; regions are matched by `id` alone.
struct RegionEntity
{
    QString id;
    QString name;
    QString emoji;

    // Needs "id", "name" and "emoji" as strings; anything else throws.
    static RegionEntity fromJson(const nlohmann::ordered_json &object);

    bool operator==(const RegionEntity &) const = default;
};

// The region shown for a connection.
struct ConnectedRegionEntity
{
    QString emoji;
    QString name;

    // "🚀" and the message key "fastestServer".
    static ConnectedRegionEntity fastest();

    bool operator==(const ConnectedRegionEntity &) const = default;
};

} // namespace vu
