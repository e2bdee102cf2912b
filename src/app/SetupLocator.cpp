#include "app/SetupLocator.h"

#include <QDir>

#include "core/errors/AppException.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/http/HttpService.h"
#include "core/http/InterceptingHttpService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/UrlOpener.h"
#include "features/authorisation/domain/AuthorisationRegistration.h"
#include "features/profile/domain/ProfileRegistration.h"
#include "features/region/domain/RegionRegistration.h"
#include "features/vpn/domain/VpnRegistration.h"
#include "features/vpn_old/data/VpnDatabase.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "vpn_engine/ConnectionTimeStorageService.h"
#include "vpn_engine/InternetValidationService.h"
#include "vpn_engine/VpnConnectionService.h"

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

QCoro::Task<void> setupLocator(ServiceLocator &registry, PlatformServices platform, AppSettings settings,
                               RegistryDurations durations)
{
    // The preferences store, once it holds the stored contents.
    auto preferences = required(platform.preferences, "preferences store");
    co_await preferences->load();
    registry.registerSingleton<PreferencesStore>(preferences);

    // HTTP transport: the shared client leaves its breadcrumbs with crash reporting.
    HttpService &http = HttpService::instance();
    http.setCrashReporter(platform.crashReporter);
    registry.registerSingleton<HttpService>(std::shared_ptr<HttpService>(&http, [](HttpService *) {}));
    registry.registerSingleton<InterceptingHttpService>(std::make_shared<InterceptingHttpService>());

    // Session and selection stores; the refresh token is kept protected with a per-user key.
    const QString keyDirectory = required(platform.directories, "application directories")->dataDirectory();
    auto authorisationStorage
        = std::make_shared<AuthorisationDataStorageService>(preferences, createDataProtection(keyDirectory));
    registry.registerSingleton<AuthorisationDataStorageService>(authorisationStorage);
    auto selectionStorage = std::make_shared<CachedSelectionDataStorageService>(preferences);
    registry.registerSingleton<CachedSelectionDataStorageService>(selectionStorage);
    // The connection time store, and the connection service with its proxy core driver.
    registry.registerSingleton<ConnectionTimeStorageService>(std::make_shared<ConnectionTimeStorageService>(preferences));
    {
        VpnConnectionService::Dependencies engine;
        engine.processes = platform.processes ? platform.processes : std::make_shared<QtProcessRunner>();
        engine.systemProxy = makePlatformSystemProxy(engine.processes);
        engine.networkInterfaces = platform.networkInterfaces ? platform.networkInterfaces
                                                              : std::make_shared<SystemNetworkInterfaces>();
        engine.coreSettings = CoreConfigSettings::fromSettings(settings);
        engine.coreMarkerPath = QDir(keyDirectory).filePath(QStringLiteral("core-marker.json"));
        auto connection = std::make_shared<VpnConnectionService>(std::move(engine));
        registry.registerSingleton<VpnConnectionService>(connection);
        // A core left running by an earlier run is taken over (or the proxy a dead one left is switched off)
        // before any screen looks at the network.
        co_await connection->adoptLeftoverCore();
    }
    // The account service, holding the stored session (and a first token refresh) once registered.
    auto account = std::make_shared<VovorUriService>(
        authorisationStorage, selectionStorage, settings.text(AppSettings::Keys::baseUrl));
    registry.registerSingleton<VovorUriService>(account);
    co_await account->initializeAuthData();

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

    // The internet probe.
    registry.registerSingleton<InternetValidationService>(std::make_shared<InternetValidationService>());
    // The features' use cases, block by block in the registry's order.
    registerAuthorisationUsecases(registry);
    registerVpnKeyUsecase(registry);
    registerSelectedRegionUsecase(registry);
    registerVpnConnectionUsecases(registry,
                                  QStringList {settings.text(AppSettings::Keys::probeUrlInternational),
                                               settings.text(AppSettings::Keys::probeUrlDomestic),
                                               settings.text(AppSettings::Keys::probeUrlCabinet)});
    registerProfileUsecases(registry, SubscriptionLinks::fromSettings(settings),
                            platform.urlOpener ? platform.urlOpener : std::make_shared<DesktopUrlOpener>());
    registerVpnStatusUsecase(registry);
    registerRegionScreenUsecases(registry);
    registerVpnLifecycleUsecases(registry, settings.text(AppSettings::Keys::urlTestUrl), durations.vpnValidation);
}

} // namespace vu
