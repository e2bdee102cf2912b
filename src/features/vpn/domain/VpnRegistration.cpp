/*
 * Registers the VPN feature's use cases in the ServiceLocator, one block per call so the
 * composition root can place each among other features' rows. The eager rows call registry.get at
 * once, so the services they name must be registered before the call; the other rows resolve their
 * services inside a lambda, whenever the registry runs it.
 */
#include "features/vpn/domain/VpnRegistration.h"

#include "account/VovorUriService.h"
#include "core/locator/ServiceLocator.h"
#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"
#include "features/vpn/domain/usecases/GetConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "features/vpn/domain/usecases/SaveConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"
#include "vpn_engine/ConnectionTimeStorageService.h"
#include "vpn_engine/InternetValidationService.h"
#include "vpn_engine/VpnConnectionService.h"

namespace vu {

void registerVpnKeyUsecase(ServiceLocator &registry)
{
    // Resolved now: VovorUriService must already be registered.
    registry.registerSingleton<GetVpnKeyUsecase>(std::make_shared<GetVpnKeyUsecase>(registry.get<VovorUriService>()));
}

void registerVpnConnectionUsecases(ServiceLocator &registry, const QStringList &probeUrls)
{
    registry.registerSingleton<ConnectionValidationUsecase>(
        std::make_shared<ConnectionValidationUsecase>(registry.get<InternetValidationService>(), probeUrls));
    registry.registerSingleton<ConnectToVpnNewUsecase>(
        std::make_shared<ConnectToVpnNewUsecase>(registry.get<VpnConnectionService>()));
    registry.registerSingleton<DisconnectFromVpnNewUsecase>(
        std::make_shared<DisconnectFromVpnNewUsecase>(registry.get<VpnConnectionService>()));
}

void registerVpnStatusUsecase(ServiceLocator &registry)
{
    // The lambda holds a pointer to the registry, not a copy, so the registry must outlive this
    // row and each run resolves against that same registry.
    registry.registerFactory<GetVpnStatusUsecase>([registry = &registry] {
        return std::make_shared<GetVpnStatusUsecase>(registry->get<VpnConnectionService>());
    });
}

void registerVpnLifecycleUsecases(ServiceLocator &registry, const QString &urlTestUrl,
                                  VpnValidationDurations validationDurations)
{
    registry.registerFactory<InitializeVpnUsecase>([registry = &registry] {
        return std::make_shared<InitializeVpnUsecase>(registry->get<VpnConnectionService>());
    });
    // The test URL and durations are captured by value because the lambda may run after this
    // function has returned and its parameters are gone.
    registry.registerLazySingleton<VpnConnectionValidationUsecase>([registry = &registry, urlTestUrl, validationDurations] {
        return std::make_shared<VpnConnectionValidationUsecase>(registry->get<VovorUriService>(), urlTestUrl,
                                                                validationDurations);
    });
    registry.registerFactory<GetConnectionTimeUsecase>([registry = &registry] {
        return std::make_shared<GetConnectionTimeUsecase>(registry->get<ConnectionTimeStorageService>());
    });
    registry.registerFactory<SaveConnectionTimeUsecase>([registry = &registry] {
        return std::make_shared<SaveConnectionTimeUsecase>(registry->get<ConnectionTimeStorageService>());
    });
}

} // namespace vu
