// The account service's region catalogue and the remembered protocol and region choices.
#include "account/VovorUriService.h"

#include <algorithm>

#include "account/AccountAnswers.h"
#include "account/AccountLog.h"
#include "account/CachedSelectionDataStorageService.h"
#include "core/async/Launch.h"
#include "core/platform/PreferencesStore.h"
#include "domain/JsonText.h"

namespace vu {

using namespace answers;

// Fetches the catalogue with GET /app/protocols. On a 404 without a followed redirect, the request
// moves once to /subscription-settings/ plus the subscription id.
QCoro::Task<QList<VovorUriService::Json>> VovorUriService::getAvailableCountries(QString subscriptionId)
{
    const LifetimeGuard alive = _lifetime.guard();
    const QString url = _baseUrl + QStringLiteral("/app/protocols");
    const std::optional<QString> fallback = _baseUrl + QStringLiteral("/subscription-settings/") + subscriptionId;
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method, fallback);
    const HttpResponse response = co_await request;
    alive.ensure(kServiceGone);
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch available countries"));

    // The held regions are cleared only after a 200 answer, so a failed fetch keeps the previous
    // lists.
    const Json protocols = catalogueProtocols(response.body);
    clearRegions();
    const QList<Json> countries = catalogueUnion(protocols);

    // A stored record keeps its plan id, name and expiry, and only its country list is replaced. A
    // new record takes subscriptionId, with name and expiry set to "NaN".
    const auto cached = _cachedSelectionStorage->getSubscriptionCachedData();
    SubscriptionCachedData record;
    if (cached) {
        record = *cached;
    } else {
        record.lastSelectedSubscriptionPlanId = subscriptionId;
        record.lastSelectedSubscriptionPlanName = QStringLiteral("NaN");
        record.lastSelectedSubscriptionExpiryDate = QStringLiteral("NaN");
    }
    record.availableCountries = countries;
    // Not waited for: the catalogue is already in hand.
    launch(_cachedSelectionStorage->saveSubscriptionCachedData(record));
    qCInfo(lcAccount) << "Catalogue loaded:" << countries.size() << "countries";
    co_return countries;
}

void VovorUriService::clearRegions()
{
    // Every protocol in kVpnProtocols gets an entry again, so lookups by protocol find an empty
    // list rather than no entry.
    _regionsByProtocol.clear();
    for (VpnProtocol protocol : kVpnProtocols)
        _regionsByProtocol[protocol] = {};
}

void VovorUriService::addRegionsToAllProtocols(const QList<RegionEntity> &regions)
{
    // Each protocol gets its own copy of the same list.
    for (VpnProtocol protocol : kVpnProtocols)
        _regionsByProtocol[protocol] = QList<RegionEntity>(regions.cbegin(), regions.cend());
}

void VovorUriService::setRegionsForProtocol(VpnProtocol protocol, const QList<RegionEntity> &regions)
{
    _regionsByProtocol[protocol] = regions;
}

QList<RegionEntity> VovorUriService::getRegionsForCurrentProtocol() const
{
    auto held = _regionsByProtocol.find(_selectedProtocol);
    // Returns a copy; a protocol with no entry reads as an empty list.
    return held == _regionsByProtocol.end() ? QList<RegionEntity>() : held->second;
}

bool VovorUriService::_offersRegion(VpnProtocol protocol, const QString &regionId) const
{
    const auto held = _regionsByProtocol.find(protocol);
    // Matches the region id exactly; a protocol with no entry offers nothing.
    return held != _regionsByProtocol.end()
        && std::any_of(held->second.cbegin(), held->second.cend(),
                       [&regionId](const RegionEntity &entry) { return entry.id == regionId; });
}

QCoro::Task<void> VovorUriService::_saveCachedProtocol(VpnProtocol protocol)
{
    const QString name = displayName(protocol);
    // Stored as the display name in plain text; initializeAuthData maps it back with
    // vpnProtocolFromDisplayName.
    co_await _cachedSelectionStorage->preferences()->setString(selectedProtocolKey, name);
}

QCoro::Task<void> VovorUriService::setSelectedProtocol(VpnProtocol protocol)
{
    const LifetimeGuard alive = _lifetime.guard();
    const VpnProtocol previous = _selectedProtocol;
    _selectedProtocol = protocol;
    co_await _saveCachedProtocol(protocol);
    alive.ensure(kServiceGone);
    // The choice is saved even when it is unchanged, but only a change rewrites the country
    // record.
    if (protocol == previous)
        co_return;
    const auto stored = _cachedSelectionStorage->getProtocolRegionData();
    if (!stored)
        co_return;
    const auto region = stored->getRegionForProtocol(protocol);
    if (!region)
        co_return;
    // The country record then holds only this protocol's entry. Saving replaces the whole key, so
    // entries for other protocols are dropped.
    const CountryCachedData record {{{displayName(protocol), *region}}};
    co_await _cachedSelectionStorage->saveCountryCachedData(record);
}

QString VovorUriService::lastSellectedCountryId() const
{
    // Lookup order: the protocol-region record, then the country record, then the fastest region.
    if (const auto stored = _cachedSelectionStorage->getProtocolRegionData()) {
        // A stored record without an entry for the protocol falls through to the country record.
        if (auto region = stored->getRegionForProtocol(_selectedProtocol))
            return *region;
    }
    if (const auto country = _cachedSelectionStorage->getCountryCachedData())
        return country->getCountryForProtocol(_selectedProtocol);
    return fastestRegionId();
}

QCoro::Task<void> VovorUriService::setLastSellectedCountryId(QString regionId)
{
    ProtocolRegionData record
        = _cachedSelectionStorage->getProtocolRegionData().value_or(ProtocolRegionData::createDefault());
    // Every protocol's entry is overwritten. Example: if "r1" is offered for vless but not for
    // trojan, vless gets "r1" and trojan gets the fastest region.
    for (VpnProtocol protocol : kVpnProtocols)
        record = record.copyWithRegion(protocol, _offersRegion(protocol, regionId) ? regionId : fastestRegionId());
    co_await _cachedSelectionStorage->saveProtocolRegionData(record);
}

std::optional<QString> VovorUriService::getLastSelectedCountryForProtocol(VpnProtocol protocol) const
{
    const auto stored = _cachedSelectionStorage->getProtocolRegionData();
    // No record at all gives the fastest region, but a record lacking this protocol gives nullopt.
    if (!stored)
        return fastestRegionId();
    return stored->getRegionForProtocol(protocol);
}

} // namespace vu
