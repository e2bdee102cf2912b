/*
 * Reads catalogue regions from JSON, requiring three string members, and builds the fixed entry
 * shown for the fastest-server choice.
 */
#include "domain/RegionEntity.h"

#include "domain/JsonText.h"

namespace vu {

namespace {

// Checks presence and type separately, so the message says which check failed while quoting only
// the member name, never its value.
QString requiredString(const nlohmann::ordered_json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end())
        throw FormatException(QStringLiteral("Region member \"%1\" is missing").arg(QLatin1String(name)));
    if (!it->is_string())
        throw FormatException(QStringLiteral("Region member \"%1\" is not a string").arg(QLatin1String(name)));
    return json::toQString(*it);
}

} // namespace

RegionEntity RegionEntity::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object())
        throw FormatException(QStringLiteral("A region is not a JSON object"));
    // Members are read in the order id, name, emoji; the first failure throws.
    return RegionEntity {requiredString(object, "id"), requiredString(object, "name"), requiredString(object, "emoji")};
}

ConnectedRegionEntity ConnectedRegionEntity::fastest()
{
    return ConnectedRegionEntity {QStringLiteral("🚀"), QStringLiteral("fastestServer")};
}

} // namespace vu
