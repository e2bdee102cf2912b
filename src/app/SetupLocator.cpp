#include "app/SetupLocator.h"

#include <QDir>

#include "core/errors/AppException.h"
#include "features/vpn_old/data/VpnDatabase.h"

namespace vu {

namespace {

template<typename T>
std::shared_ptr<T> required(std::shared_ptr<T> service, const char *what)
{
    if (!service)
        throw AppException(QStringLiteral("The platform's %1 is not available").arg(QLatin1String(what)));
    return service;
}

} // namespace

QCoro::Task<void> setupLocator(ServiceLocator &registry, PlatformServices platform, AppSettings settings)
{
    Q_UNUSED(settings);

    // The preferences store, once it holds the stored contents.
    auto preferences = required(platform.preferences, "preferences store");
    co_await preferences->load();
    registry.registerSingleton<PreferencesStore>(preferences);

    // [rows 2-5: HTTP transport, session and selection stores]
    // [rows 6-7: connection time store, connection service]
    // [row 8: account service, then its initializeAuthData]

    // Application information.
    const AppInformation information = co_await required(platform.appInformation, "application information")->query();
    registry.registerSingleton<AppInformation>(std::make_shared<AppInformation>(information));

    // The legacy key database, created or opened in the per-user cache directory.
    const QString cacheDirectory = required(platform.directories, "application directories")->cacheDirectory();
    const VpnDatabaseBuilder builder = VpnDatabase::databaseBuilder(QDir(cacheDirectory).filePath(QStringLiteral("vpn.db")));
    auto database = co_await builder.build();
    registry.registerSingleton<VpnDatabase>(std::move(database));
    registry.registerSingleton<VpnPreferencesHelper>(std::make_shared<VpnPreferencesHelper>());
    registry.registerSingleton<InformationPreferencesHelper>(std::make_shared<InformationPreferencesHelper>());

    // [row 13: internet validation service]
    // [rows 14-17: e-mail sign-in use cases]
    // [rows 18-19: key and selected-region use cases]
    // [rows 20-22: connection validation, connect and disconnect use cases]
    // [rows 23-26: profile use cases]
    // [row 27: VPN status use case]
    // [rows 28-31: region selection use cases]
    // [row 32: VPN initialisation use case]
    // [row 33: VPN connection validation use case]
    // [rows 34-35: connection time use cases]
}

} // namespace vu
