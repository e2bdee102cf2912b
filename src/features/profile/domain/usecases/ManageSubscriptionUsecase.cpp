/*
 * Manages an active subscription by handing the stored service, links and opener to
 * openSubscriptionPage, which chooses the page and logs the outcome.
 */
#include "features/profile/domain/usecases/ManageSubscriptionUsecase.h"

#include "features/profile/domain/usecases/SubscriptionPage.h"

namespace vu {

ManageSubscriptionUsecase::ManageSubscriptionUsecase(
    std::shared_ptr<VovorUriService> service, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener)
    : _service(std::move(service))
    , _links(std::move(links))
    , _opener(std::move(opener))
{ }

QCoro::Task<void> ManageSubscriptionUsecase::call()
{
    return openSubscriptionPage(_service, _links, _opener);
}

} // namespace vu
