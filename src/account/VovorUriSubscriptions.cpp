// The account service's subscriptions: the active VPN subscription and its cached summary.
#include "account/VovorUriService.h"

#include <algorithm>

#include "account/AccountAnswers.h"
#include "account/CachedSelectionDataStorageService.h"
#include "domain/JsonText.h"

namespace vu {

using namespace answers;

QCoro::Task<std::optional<VovorUriService::Json>> VovorUriService::getActiveVpnSubscription()
{
    const LifetimeGuard alive = _lifetime.guard();
    const QString url = _baseUrl + QStringLiteral("/profile/subscriptions");
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method);
    const HttpResponse response = co_await request;
    alive.ensure(kServiceGone);
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch subscriptions"));

    const Json answer = json::parse(response.body);
    if (!answer.is_array())
        throw FormatException(QStringLiteral("The subscriptions are not a JSON array"));
    QList<Json> selected;
    for (const Json &subscription : answer) {
        if (isVpnPlan(subscription))
            selected.append(subscription);
    }
    if (selected.isEmpty())
        co_return std::nullopt;

    if (_email.isEmpty()) {
        auto userId = selected.first().find("userId");
        if (userId == selected.first().end() || !userId->is_string())
            throw FormatException(QStringLiteral("The subscription's \"userId\" is not text"));
        _email = json::toQString(*userId);
    }

    if (selected.size() > 1) {
        // Every expiry is read before sorting, so a bad one fails the call instead of the ordering.
        QList<QPair<qint64, qsizetype>> order;
        for (qsizetype i = 0; i < selected.size(); ++i)
            order.append({expiryInstant(selected[i]), i});
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QList<Json> sorted;
        for (const auto &entry : order)
            sorted.append(selected[entry.second]);
        selected = sorted;
    }

    const Json newest = selected.first();
    const auto cached = _cachedSelectionStorage->getSubscriptionCachedData();
    auto id = newest.find("id");
    if (cached && id != newest.end() && id->is_string()
        && json::toQString(*id) == cached->lastSelectedSubscriptionPlanId)
        co_return newest;
    co_await saveSubscriptionData(newest);
    co_return newest;
}

QCoro::Task<void> VovorUriService::saveSubscriptionData(Json subscription)
{
    const auto cached = _cachedSelectionStorage->getSubscriptionCachedData();
    const auto text = [](const Json &object, const char *name) {
        if (!object.is_object())
            throw FormatException(QStringLiteral("Expected a JSON object"));
        auto it = object.find(name);
        if (it == object.end() || !it->is_string())
            throw FormatException(QStringLiteral("Subscription member \"%1\" is not text").arg(QLatin1String(name)));
        return json::toQString(*it);
    };
    SubscriptionCachedData record;
    record.lastSelectedSubscriptionPlanId = text(subscription, "id");
    auto plan = subscription.find("plan");
    record.lastSelectedSubscriptionPlanName = text(plan == subscription.end() ? Json() : *plan, "name");
    record.lastSelectedSubscriptionExpiryDate = text(subscription, "endAt");
    if (cached)
        record.availableCountries = cached->availableCountries;
    co_await _cachedSelectionStorage->saveSubscriptionCachedData(record);
}

} // namespace vu
