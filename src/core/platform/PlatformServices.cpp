/*
 * Builds the PlatformServices bundle. The four start-up services are each made inside
 * registerPlugin, so a constructor that throws prints one line to standard error and leaves only
 * that member null. The process runner and network interfaces are made directly, with no such
 * guard.
 */
#include "core/platform/PlatformServices.h"

#include <QDir>

#include <cstdio>
#include <exception>

#include "core/errors/AppException.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/QtProcessRunner.h"

namespace vu {

namespace {

// Returns what build returns. Any exception becomes a stderr line naming the service and its error
// text, and a null pointer of the same shared_ptr type.
template<typename Build>
auto registerPlugin(const char *name, Build build) -> decltype(build())
{
    try {
        return build();
    } catch (...) {
        std::fprintf(stderr, "Could not register the platform's %s: %s\n", name,
                     errorText(std::current_exception()).toLocal8Bit().constData());
        return nullptr;
    }
}

} // namespace

PlatformServices registerPlatformPlugins()
{
    PlatformServices platform;
    platform.appInformation = registerPlugin("application information",
                                             [] { return std::make_shared<BuildAppInformationQuery>(); });
    platform.directories = registerPlugin("application directories",
                                          [] { return std::make_shared<StandardAppDirectories>(); });
    // Captures platform by reference and runs after directories was assigned, so it sees whether
    // that step failed. A null directories throws here, and registerPlugin turns that into a null
    // store.
    platform.preferences = registerPlugin("preferences store", [&]() -> std::shared_ptr<PreferencesStore> {
        if (!platform.directories)
            throw AppException(QStringLiteral("no application directories"));
        return std::make_shared<JsonPreferencesStore>(
            QDir(platform.directories->dataDirectory()).filePath(preferencesFileName()));
    });
    platform.urlOpener = registerPlugin("URL launcher", [] { return std::make_shared<DesktopUrlOpener>(); });
    platform.processes = std::make_shared<QtProcessRunner>();
    platform.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
    return platform;
}

} // namespace vu
