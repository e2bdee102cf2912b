#pragma once

namespace vu {

class ServiceLocator;

// The registry rows of the region feature, called by the composition root at their place in the order.

// GetSelectedRegionUsecase (factory).
void registerSelectedRegionUsecase(ServiceLocator &registry);
// The region screen's use cases, all factories: LoadAvailableRegionsUsecase, SelectRegionUsecase,
// GetLastSelectedCountryIdUsecase, SelectVpnProtocolUsecase.
void registerRegionScreenUsecases(ServiceLocator &registry);

} // namespace vu
