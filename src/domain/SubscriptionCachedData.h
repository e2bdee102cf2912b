#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vu {

// The last subscription found and the region catalogue last fetched, kept under "cached_subscription_data".
struct SubscriptionCachedData
{
    QString lastSelectedSubscriptionPlanId; // a subscription id, despite the name
    QString lastSelectedSubscriptionPlanName;
    QString lastSelectedSubscriptionExpiryDate;
    QList<nlohmann::ordered_json> availableCountries; // country objects as the API sent them

    nlohmann::ordered_json toJson() const;
    // Empty when the text is not this record; elements of the list that are not objects are dropped.
    static std::optional<SubscriptionCachedData> fromJsonText(const QString &text);
};

} // namespace vu
