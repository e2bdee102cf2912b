/*
 * Keeps three cached records, for country, protocol regions and subscription, as JSON text under
 * three separate preference keys. Each getter reads the string through text and decodes it with
 * that record type's fromJsonText. Each save encodes the record with toJson and json::dump, then
 * waits for the store to finish writing. The keys are independent, so saving one record leaves the
 * other two untouched.
 */
#include "account/CachedSelectionDataStorageService.h"

#include "domain/JsonText.h"
#include "core/platform/PreferencesStore.h"

namespace vu {

const QString CachedSelectionDataStorageService::countryDataKey = QStringLiteral("cached_country_data");
const QString CachedSelectionDataStorageService::protocolRegionsKey = QStringLiteral("cached_protocol_regions");
const QString CachedSelectionDataStorageService::subscriptionDataKey = QStringLiteral("cached_subscription_data");

CachedSelectionDataStorageService::CachedSelectionDataStorageService(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
}

// All three getters read through here, so a value of another type is treated like an absent key.
std::optional<QString> CachedSelectionDataStorageService::text(const QString &key) const
{
    // A value of another type is as unreadable as bad JSON.
    return _preferences->getString(key);
}

std::optional<CountryCachedData> CachedSelectionDataStorageService::getCountryCachedData() const
{
    const auto stored = text(countryDataKey);
    // An absent key returns std::nullopt without calling the decoder; only text that is present is
    // handed to fromJsonText.
    return stored ? CountryCachedData::fromJsonText(*stored) : std::nullopt;
}

QCoro::Task<void> CachedSelectionDataStorageService::saveCountryCachedData(CountryCachedData record)
{
    // The record is encoded before the store call, so the text written is fixed before the
    // coroutine suspends.
    const QString encoded = json::dump(record.toJson());
    co_await _preferences->setString(countryDataKey, encoded);
}

std::optional<ProtocolRegionData> CachedSelectionDataStorageService::getProtocolRegionData() const
{
    const auto stored = text(protocolRegionsKey);
    return stored ? ProtocolRegionData::fromJsonText(*stored) : std::nullopt;
}

QCoro::Task<void> CachedSelectionDataStorageService::saveProtocolRegionData(ProtocolRegionData record)
{
    const QString encoded = json::dump(record.toJson());
    co_await _preferences->setString(protocolRegionsKey, encoded);
}

std::optional<SubscriptionCachedData> CachedSelectionDataStorageService::getSubscriptionCachedData() const
{
    const auto stored = text(subscriptionDataKey);
    return stored ? SubscriptionCachedData::fromJsonText(*stored) : std::nullopt;
}

QCoro::Task<void> CachedSelectionDataStorageService::saveSubscriptionCachedData(SubscriptionCachedData record)
{
    const QString encoded = json::dump(record.toJson());
    co_await _preferences->setString(subscriptionDataKey, encoded);
}

} // namespace vu
