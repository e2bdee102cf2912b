/*
 * Registers the region feature's use cases in the service locator as factories whose lambdas build
 * a new use case each time they run. Each lambda captures the registry's address, not a copy, and
 * resolves its services only when called. So the registry must outlive these factories, and
 * VovorUriService (plus VpnConnectionService for selection) must be registered before a use case
 * is first asked for, not before these functions run.
 */
#include "features/region/domain/RegionRegistration.h"

#include "account/VovorUriService.h"
#include "core/locator/ServiceLocator.h"
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "features/region/domain/usecases/SelectRegionUsecase.h"
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"
#include "vpn_engine/VpnConnectionService.h"

namespace vu {

void registerSelectedRegionUsecase(ServiceLocator &registry)
{
    registry.registerFactory<GetSelectedRegionUsecase>([registry = &registry] {
        return std::make_shared<GetSelectedRegionUsecase>(registry->get<VovorUriService>());
    });
}

void registerRegionScreenUsecases(ServiceLocator &registry)
{
    registry.registerFactory<LoadAvailableRegionsUsecase>([registry = &registry] {
        return std::make_shared<LoadAvailableRegionsUsecase>(registry->get<VovorUriService>());
    });
    // Only selection also needs the tunnel service, so it can stop a running tunnel before storing
    // the region.
    registry.registerFactory<SelectRegionUsecase>([registry = &registry] {
        return std::make_shared<SelectRegionUsecase>(registry->get<VovorUriService>(),
                                                     registry->get<VpnConnectionService>());
    });
    registry.registerFactory<GetLastSelectedCountryIdUsecase>([registry = &registry] {
        return std::make_shared<GetLastSelectedCountryIdUsecase>(registry->get<VovorUriService>());
    });
    registry.registerFactory<SelectVpnProtocolUsecase>([registry = &registry] {
        return std::make_shared<SelectVpnProtocolUsecase>(registry->get<VovorUriService>());
    });
}

} // namespace vu
