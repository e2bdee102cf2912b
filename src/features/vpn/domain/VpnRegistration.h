#pragma once

#include <QString>
#include <QStringList>

#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"

namespace vu {

class ServiceLocator;

// The registry rows of the VPN feature. They sit between other features' rows in the registry's order, so
// the composition root calls each block at its place. Each resolves the services it needs from the registry.

// GetVpnKeyUsecase (eager).
void registerVpnKeyUsecase(ServiceLocator &registry);
// ConnectionValidationUsecase over the three probe URLs, ConnectToVpnNewUsecase, DisconnectFromVpnNewUsecase (eager).
void registerVpnConnectionUsecases(ServiceLocator &registry, const QStringList &probeUrls);
// GetVpnStatusUsecase (factory).
void registerVpnStatusUsecase(ServiceLocator &registry);
// InitializeVpnUsecase (factory), VpnConnectionValidationUsecase over the test page `urlTestUrl` (lazy),
// GetConnectionTimeUsecase and SaveConnectionTimeUsecase (factories).
void registerVpnLifecycleUsecases(ServiceLocator &registry, const QString &urlTestUrl,
                                  VpnValidationDurations validationDurations = VpnValidationDurations::production());

} // namespace vu
