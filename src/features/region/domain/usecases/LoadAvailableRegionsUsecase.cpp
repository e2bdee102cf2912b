/*
 * Loads the region catalogue in two ways, both ending in VovorUriService. call() asks the account
 * API for the active VPN subscription and then its countries. cachedCall() builds regions from
 * what is already held or cached. Either way the regions are added to every protocol, and the list
 * returned is read back from the service for the current protocol, so the service decides what the
 * caller sees.
 */
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"

#include <QLoggingCategory>

#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "domain/JsonText.h"
#include "features/region/domain/errors/RegionErrors.h"

Q_LOGGING_CATEGORY(lcRegionLoad, "vovoruri.region.load")

namespace vu {

namespace {

// Any exception from RegionEntity::fromJson leaves this function: cachedCall catches it, while
// call passes it on to whoever awaits the task.
QList<RegionEntity> regionsFrom(const QList<nlohmann::ordered_json> &countries)
{
    QList<RegionEntity> regions;
    regions.reserve(countries.size());
    for (const auto &country : countries)
        regions.append(RegionEntity::fromJson(country));
    return regions;
}

// A free coroutine: the use case may be dropped while the request runs, the service lives for the process.
QCoro::Task<QList<RegionEntity>> loadFrom(std::shared_ptr<VovorUriService> service)
{
    QCoro::Task<std::optional<nlohmann::ordered_json>> asking = service->getActiveVpnSubscription();
    const std::optional<nlohmann::ordered_json> subscription = co_await asking;
    // An empty optional ends the load with NoActiveSubscriptionError. A subscription present but
    // without a text id is a FormatException instead.
    if (!subscription)
        throw NoActiveSubscriptionError();
    auto id = subscription->find("id");
    if (id == subscription->end() || !id->is_string())
        throw FormatException(QStringLiteral("The subscription id is not text"));
    QCoro::Task<QList<nlohmann::ordered_json>> fetching = service->getAvailableCountries(json::toQString(*id));
    const QList<nlohmann::ordered_json> countries = co_await fetching;
    // The catalogue is stored before it is read back, so the returned list is the current
    // protocol's view of it.
    service->addRegionsToAllProtocols(regionsFrom(countries));
    co_return service->getRegionsForCurrentProtocol();
}

} // namespace

LoadAvailableRegionsUsecase::LoadAvailableRegionsUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<QList<RegionEntity>> LoadAvailableRegionsUsecase::call()
{
    return loadFrom(_service);
}

QList<RegionEntity> LoadAvailableRegionsUsecase::cachedCall()
{
    QList<RegionEntity> held = _service->getRegionsForCurrentProtocol();
    // Regions already held win over the cache, so once a load has succeeded the cache is no longer
    // read.
    if (!held.isEmpty())
        return held;
    const auto cached = _service->cachedSelectionStorage()->getSubscriptionCachedData();
    if (!cached || cached->availableCountries.isEmpty())
        return {};
    QList<RegionEntity> regions;
    try {
        regions = regionsFrom(cached->availableCountries);
    } catch (...) {
        qCWarning(lcRegionLoad).noquote() << "The cached catalogue is damaged; it is not shown:"
                                          << errorText(std::current_exception());
        return {};
    }
    _service->addRegionsToAllProtocols(regions);
    return _service->getRegionsForCurrentProtocol();
}

} // namespace vu
