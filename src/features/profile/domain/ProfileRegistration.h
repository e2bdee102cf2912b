#pragma once

#include <memory>

#include "features/profile/domain/SubscriptionLinks.h"

namespace vu {

class ServiceLocator;
class UrlOpener;

// The registry rows of the profile feature, called by the composition root at their place in the order.

// ExitAccountUsecase, GetSubscriptionUsecase, ManageSubscriptionUsecase and PurchaseSubscriptionUsecase
// (factories). The two subscription pages are opened with `opener` at `links`; the opener is the
// platform's, which has no registry row of its own.
void registerProfileUsecases(
    ServiceLocator &registry, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener);

} // namespace vu
