/*
 * Registers the sign-in use cases with the service locator, each built around the VovorUriService
 * taken from the same registry.
 */
#include "features/authorisation/domain/AuthorisationRegistration.h"

#include "account/VovorUriService.h"
#include "core/locator/ServiceLocator.h"
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"

namespace vu {

void registerAuthorisationUsecases(ServiceLocator &registry)
{
    // Built immediately, so VovorUriService must already be registered before this function runs;
    // the other three resolve it only when they are first requested.
    registry.registerSingleton<ResendEmailCodeUsecase>(
        std::make_shared<ResendEmailCodeUsecase>(registry.get<VovorUriService>()));
    // These lambdas capture the registry by pointer, so the registry must outlive every later
    // resolution through them.
    registry.registerLazySingleton<SendEmailCodeUsecase>([registry = &registry] {
        return std::make_shared<SendEmailCodeUsecase>(registry->get<VovorUriService>());
    });
    registry.registerLazySingleton<SendAuthorisationCodeUsecase>([registry = &registry] {
        return std::make_shared<SendAuthorisationCodeUsecase>(registry->get<VovorUriService>());
    });
    registry.registerFactory<ValidateEmailUsecase>([registry = &registry] {
        return std::make_shared<ValidateEmailUsecase>(registry->get<VovorUriService>());
    });
}

} // namespace vu
