/*
 * Registers the profile feature's four use cases as factories in the service locator. Each factory
 * captures a pointer to the registry and resolves its services from it each time it builds, so the
 * registry must outlive the registered factories. The subscription links and the URL opener are
 * copied into the two subscription factories, which pass them on to their use cases.
 */
#include "features/profile/domain/ProfileRegistration.h"

#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/locator/ServiceLocator.h"
#include "core/platform/UrlOpener.h"
#include "features/profile/domain/usecases/ExitAccountUsecase.h"
#include "features/profile/domain/usecases/GetSubscriptionUsecase.h"
#include "features/profile/domain/usecases/ManageSubscriptionUsecase.h"
#include "features/profile/domain/usecases/PurchaseSubscriptionUsecase.h"
#include "vpn_engine/VpnConnectionService.h"

namespace vu {

void registerProfileUsecases(
    ServiceLocator &registry, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener)
{
    // Only the registry's address is captured, so the factory refers to the same registry object
    // that was passed in.
    registry.registerFactory<ExitAccountUsecase>([registry = &registry] {
        return std::make_shared<ExitAccountUsecase>(registry->get<VovorUriService>(),
            registry->get<VpnConnectionService>(), registry->get<AuthorisationDataStorageService>());
    });
    registry.registerFactory<GetSubscriptionUsecase>([registry = &registry] {
        return std::make_shared<GetSubscriptionUsecase>(registry->get<VovorUriService>());
    });
    // `links` and `opener` are captured by value, so each built use case receives its own copy of
    // the links and shares the opener.
    registry.registerFactory<ManageSubscriptionUsecase>([registry = &registry, links, opener] {
        return std::make_shared<ManageSubscriptionUsecase>(registry->get<VovorUriService>(), links, opener);
    });
    registry.registerFactory<PurchaseSubscriptionUsecase>([registry = &registry, links, opener] {
        return std::make_shared<PurchaseSubscriptionUsecase>(registry->get<VovorUriService>(), links, opener);
    });
}

} // namespace vu
