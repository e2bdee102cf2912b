/*
 * Fetches the account's active VPN subscription from the account service and turns it into a
 * SubscriptionInfo, or rebuilds one from the cached plan name and expiry without a request. Both
 * paths fill in the account e-mail in lower case. The request runs in a free coroutine that holds
 * its own shared_ptr to the service.
 */
#include "features/profile/domain/usecases/GetSubscriptionUsecase.h"

#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "domain/JsonText.h"

namespace vu {

namespace {

// Takes the service by value: the use case may be gone before the answer comes.
QCoro::Task<SubscriptionInfo> fetchSubscription(std::shared_ptr<VovorUriService> service)
{
    QCoro::Task<std::optional<VovorUriService::Json>> asking = service->getActiveVpnSubscription();
    std::optional<VovorUriService::Json> subscription = co_await asking;
    // The e-mail is read after the await, so it is the service's value once the answer has
    // arrived.
    const QString email = service->email().toLower();
    if (!subscription) {
        SubscriptionInfo none;
        none.email = email;
        none.name = QStringLiteral("noActiveSubsribtions");
        none.formattedEndAt = QStringLiteral(" ");
        none.endAt = QStringLiteral("NaN");
        co_return none;
    }
    (*subscription)["email"] = json::fromQString(email);
    co_return SubscriptionInfo::fromJson(*subscription);
}

} // namespace

GetSubscriptionUsecase::GetSubscriptionUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{ }

QCoro::Task<SubscriptionInfo> GetSubscriptionUsecase::call()
{
    // The shared_ptr is copied into the coroutine frame, which keeps the service alive until the
    // request ends.
    return fetchSubscription(_service);
}

std::optional<SubscriptionInfo> GetSubscriptionUsecase::cachedCall() const
{
    const std::optional<SubscriptionCachedData> cached
        = _service->cachedSelectionStorage()->getSubscriptionCachedData();
    if (!cached)
        return std::nullopt;
    SubscriptionInfo info;
    info.email = _service->email().toLower();
    info.name = cached->lastSelectedSubscriptionPlanName;
    info.endAt = cached->lastSelectedSubscriptionExpiryDate;
    // Only the stored expiry is cached; its display form is rebuilt here each time.
    info.formattedEndAt = SubscriptionInfo::beautifyDate(info.endAt);
    return info;
}

} // namespace vu
