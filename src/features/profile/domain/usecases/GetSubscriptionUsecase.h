#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "domain/SubscriptionInfo.h"

namespace vu {

class VovorUriService;

// The account's subscription as the profile shows it: from the cache for the first frame, then from the
// account API.
class GetSubscriptionUsecase
{
public:
    explicit GetSubscriptionUsecase(std::shared_ptr<VovorUriService> service);

    // The newest VPN subscription of the account; without one, the "not active" card (plan name
    // "noActiveSubsribtions", expiry " ", endAt "NaN"). Fails as the subscription request fails.
    QCoro::Task<SubscriptionInfo> call();
    // The subscription remembered from the last request; empty when nothing is cached.
    std::optional<SubscriptionInfo> cachedCall() const;

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
