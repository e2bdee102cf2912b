/*
 * Buying works exactly like managing: both call openSubscriptionPage with the same inputs, so the
 * same session always gets the same page.
 */
#include "features/profile/domain/usecases/PurchaseSubscriptionUsecase.h"

#include "features/profile/domain/usecases/SubscriptionPage.h"

namespace vu {

PurchaseSubscriptionUsecase::PurchaseSubscriptionUsecase(
    std::shared_ptr<VovorUriService> service, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener)
    : _service(std::move(service))
    , _links(std::move(links))
    , _opener(std::move(opener))
{ }

QCoro::Task<void> PurchaseSubscriptionUsecase::call()
{
    return openSubscriptionPage(_service, _links, _opener);
}

} // namespace vu
