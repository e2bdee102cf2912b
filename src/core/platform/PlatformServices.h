#pragma once

#include <memory>

#include "core/platform/AppDirectories.h"
#include "core/platform/AppInformation.h"
#include "core/platform/CrashReporter.h"
#include "core/platform/NetworkInterfaces.h"
#include "core/platform/PreferencesStore.h"
#include "core/platform/ProcessRunner.h"
#include "core/platform/UrlOpener.h"

namespace vu {

// The operating-system side of the program, one implementation per platform. A member is null when
// its platform implementation could not be set up.
struct PlatformServices
{
    std::shared_ptr<AppInformationQuery> appInformation;
    std::shared_ptr<AppDirectories> directories;
    std::shared_ptr<PreferencesStore> preferences;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<ProcessRunner> processes;
    std::shared_ptr<NetworkInterfaces> networkInterfaces;
    // The crash-reporting client (breadcrumbs of HTTP requests and navigation); owned by the composition root.
    CrashReporter *crashReporter = nullptr;
};

// The file name of the preferences store inside the per-user data directory.
inline QString preferencesFileName()
{
    return QStringLiteral("preferences.json");
}

// Sets up this platform's implementations. The four the start-up depends on (application information,
// directories, preferences, URL opener) are set up one by one: a failure is printed and does not stop
// the others.
PlatformServices registerPlatformPlugins();

} // namespace vu
