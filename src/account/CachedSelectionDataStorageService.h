#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "domain/SubscriptionCachedData.h"
#include "domain/SelectionRecords.h"

namespace vu {

class PreferencesStore;

// The three cached records, each as compact JSON text under its own key. Reads decode the store's
// in-memory copy afresh (an unreadable record reads as absent); saves replace the whole key.
class CachedSelectionDataStorageService
{
public:
    static const QString countryDataKey; // "cached_country_data"
    static const QString protocolRegionsKey; // "cached_protocol_regions"
    static const QString subscriptionDataKey; // "cached_subscription_data"

    explicit CachedSelectionDataStorageService(std::shared_ptr<PreferencesStore> preferences);

    std::optional<CountryCachedData> getCountryCachedData() const;
    QCoro::Task<void> saveCountryCachedData(CountryCachedData record);

    std::optional<ProtocolRegionData> getProtocolRegionData() const;
    QCoro::Task<void> saveProtocolRegionData(ProtocolRegionData record);

    std::optional<SubscriptionCachedData> getSubscriptionCachedData() const;
    QCoro::Task<void> saveSubscriptionCachedData(SubscriptionCachedData record);

    const std::shared_ptr<PreferencesStore> &preferences() const { return _preferences; }

private:
    std::optional<QString> text(const QString &key) const;

    std::shared_ptr<PreferencesStore> _preferences;
};

} // namespace vu
