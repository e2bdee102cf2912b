#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "features/profile/domain/SubscriptionLinks.h"

namespace vu {

class UrlOpener;
class VovorUriService;

// Opens the page where an active subscription is managed.
class ManageSubscriptionUsecase
{
public:
    ManageSubscriptionUsecase(
        std::shared_ptr<VovorUriService> service, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener);

    // The web cabinet for an e-mail session, otherwise the sales bot (see openSubscriptionPage).
    QCoro::Task<void> call();

private:
    std::shared_ptr<VovorUriService> _service;
    SubscriptionLinks _links;
    std::shared_ptr<UrlOpener> _opener;
};

} // namespace vu
