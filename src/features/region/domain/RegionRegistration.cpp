#include "features/region/domain/RegionRegistration.h"

#include "account/VovorUriService.h"
#include "core/locator/ServiceLocator.h"
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"

namespace vu {

void registerSelectedRegionUsecase(ServiceLocator &registry)
{
    registry.registerFactory<GetSelectedRegionUsecase>([registry = &registry] {
        return std::make_shared<GetSelectedRegionUsecase>(registry->get<VovorUriService>());
    });
}

} // namespace vu
