#pragma once

#include <qcoro/qcorotask.h>

#include "core/locator/ServiceLocator.h"
#include "core/platform/PlatformServices.h"
#include "core/settings/AppSettings.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"

namespace vu {

// Fixed durations the registry hands to what it builds: the program's own by default; tests of the whole
// program pass short ones.
struct RegistryDurations
{
    VpnValidationDurations vpnValidation = VpnValidationDurations::production();
};

// Registers every service and use case of the program, in order, waiting where a registration needs
// its instance ready. When it completes the registry is complete.
QCoro::Task<void> setupLocator(ServiceLocator &registry, PlatformServices platform, AppSettings settings,
                               RegistryDurations durations = {});

} // namespace vu
