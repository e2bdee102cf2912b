#pragma once

#include <qcoro/qcorotask.h>

#include "core/locator/ServiceLocator.h"
#include "core/platform/PlatformServices.h"
#include "core/settings/AppSettings.h"

namespace vu {

// Registers every service and use case of the program, in order, waiting where a registration needs
// its instance ready. When it completes the registry is complete.
QCoro::Task<void> setupLocator(ServiceLocator &registry, PlatformServices platform, AppSettings settings);

} // namespace vu
