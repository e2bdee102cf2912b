/*
 * Turns the stored region id into the emoji and name the VPN screen shows. It tries three sources
 * in order: the fastest choice, the regions held for the current protocol, and the catalogue
 * cached with the subscription. An id found in none of them is shown as the fastest choice, so the
 * call never fails on an unknown id.
 */
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"

#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"

namespace vu {

namespace {

// A member of the cached country, or `fallback` when it is absent, null or not text: the screen's
// first frame must not fail on a damaged cache.
QString cachedText(const nlohmann::ordered_json &country, const char *name, const QString &fallback)
{
    auto it = country.find(name);
    if (it == country.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

GetSelectedRegionUsecase::GetSelectedRegionUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

ConnectedRegionEntity GetSelectedRegionUsecase::call() const
{
    const QString regionId = _service->lastSellectedCountryId();
    // The fastest id is answered before any lookup, so it needs no entry in either catalogue.
    if (regionId == fastestRegionId())
        return ConnectedRegionEntity::fastest();

    for (const RegionEntity &region : _service->getRegionsForCurrentProtocol()) {
        if (region.id == regionId)
            return ConnectedRegionEntity {region.emoji, region.name};
    }

    // Reached only when the held regions lack the id. Cached entries whose id is missing or not
    // text are skipped rather than thrown on.
    if (const auto cached = _service->cachedSelectionStorage()->getSubscriptionCachedData()) {
        const std::string wanted = regionId.toStdString();
        for (const auto &country : cached->availableCountries) {
            auto id = country.find("id");
            if (id != country.end() && id->is_string() && id->get<std::string>() == wanted)
                return ConnectedRegionEntity {cachedText(country, "emoji", QStringLiteral("-_-")),
                                              cachedText(country, "name", QStringLiteral("Unknown Region"))};
        }
    }
    return ConnectedRegionEntity::fastest();
}

} // namespace vu
