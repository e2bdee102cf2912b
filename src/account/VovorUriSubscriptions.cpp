// The account service's subscriptions: the active VPN subscription and its cached summary.
#include "account/VovorUriService.h"

#include "account/AccountAnswers.h"
#include "account/CachedSelectionDataStorageService.h"
#include "domain/JsonText.h"

namespace vu {

using namespace answers;

// Asks the account backend for the profile's subscriptions with an authenticated GET and returns
// the newest VPN subscription, or nullopt when there is none; any status other than 200 throws.
// Before returning, it updates the cached summary unless the cache already names that
// subscription's id as the last selected plan.
QCoro::Task<std::optional<VovorUriService::Json>> VovorUriService::getActiveVpnSubscription()
{
    // The guard is taken before the await. ensure() then throws kServiceGone if the service ended
    // while the request was pending, so no member is touched after that.
    const LifetimeGuard alive = _lifetime.guard();
    const QString url = _baseUrl + QStringLiteral("/profile/subscriptions");
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method);
    const HttpResponse response = co_await request;
    alive.ensure(kServiceGone);
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch subscriptions"));

    const QList<Json> selected = readVpnSubscriptions(response.body);
    if (selected.isEmpty())
        co_return std::nullopt;
    // Fills only an empty _email, and it takes the user id from the first selected entry, not from
    // the newest one.
    if (_email.isEmpty())
        _email = subscriptionUserId(selected.first());

    const Json newest = newestFirst(selected).first();
    const auto cached = _cachedSelectionStorage->getSubscriptionCachedData();
    auto id = newest.find("id");
    // Saving is skipped only when a cache exists and the newest entry's "id" is a string equal to
    // lastSelectedSubscriptionPlanId. A missing or non-string id always saves.
    if (cached && id != newest.end() && id->is_string()
        && json::toQString(*id) == cached->lastSelectedSubscriptionPlanId)
        co_return newest;
    co_await saveSubscriptionData(newest);
    co_return newest;
}

QCoro::Task<void> VovorUriService::saveSubscriptionData(Json subscription)
{
    const auto cached = _cachedSelectionStorage->getSubscriptionCachedData();
    SubscriptionCachedData record = subscriptionRecord(subscription);
    // The record keeps the cached availableCountries, so storing a new subscription does not drop
    // the country list already held.
    if (cached)
        record.availableCountries = cached->availableCountries;
    co_await _cachedSelectionStorage->saveSubscriptionCachedData(record);
}

} // namespace vu
