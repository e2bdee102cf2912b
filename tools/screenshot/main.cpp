// screenshot <route> <en|ru> <output.png> [--error <title> <message> | --state <state>]
// Renders the client's window (420 × 730) showing <route> in the given language, offscreen, to a PNG;
// with --error, the error dialog is open over it (title and message: key names or ready texts); with
// --state, the start screen ("/" or "/auth-loading") shows the layer of that state (loading, no-internet,
// action, error) with its animations at rest, the region screen ("/region") a demo catalogue in one of
// its states (opening: a fresh installation before the catalogue came; selected: Germany stored, the
// default; selecting: Finland being stored over Germany, Trojan chosen; error: no active subscription),
// the profile ("/profile") the card of that state (active, not-active, expired, loading, cached,
// failed, long-label; active when none is given), the VPN screen ("/vpn") that state (initial,
// disconnected, config-request, server-connection, validation, synchronization, connected, connected-no-time,
// disconnecting, error; disconnected when none is given) with its animations at rest, and the e-mail
// sign-in screen ("/login/email") the step of that state (email, code, code-error: the "incorrectCode"
// dialog over the code form).
#include <QApplication>
#include <QDateTime>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "app/App.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "features/region/domain/usecases/SelectRegionUsecase.h"
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"
#include "features/region/presentation/RegionScreen.h"
#include "features/region/presentation/bloc/RegionScreenBloc.h"
#include "core/platform/UrlOpener.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "core/async/Launch.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/UiTimings.h"
#include "features/authorisation/presentation/AuthorizationEmailScreen.h"
#include "features/authorisation/presentation/bloc/AuthorisationBloc.h"
#include "features/first_launch/presentation/FirstScreen.h"
#include "features/first_launch/presentation/bloc/FirstScreenBloc.h"
#include "features/profile/presentation/ProfileScreen.h"
#include "features/profile/presentation/bloc/ProfileBloc.h"
#include "features/vpn/presentation/VpnScreen.h"
#include "features/vpn/domain/errors/VpnErrors.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"

namespace {

// The tool never leaves the window.
class NoUrlOpener : public vu::UrlOpener
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

// A start screen container that only shows the state it is given.
class PreviewBloc : public vu::FirstScreenBloc
{
public:
    PreviewBloc()
        : FirstScreenBloc(Dependencies {}, std::chrono::hours(1))
    {
    }
    using Bloc<vu::FirstScreenEvent, vu::FirstScreenState>::emitState;
};

// A region screen container over an account service that holds a demo catalogue and no session; it shows
// the state it is given and never asks the network.
class PreviewRegionBloc : public vu::RegionScreenBloc
{
public:
    explicit PreviewRegionBloc(Dependencies dependencies)
        : RegionScreenBloc(std::move(dependencies))
    {
    }
    using Bloc<vu::RegionScreenEvent, vu::RegionScreenState>::emitState;
};

struct RegionPreview
{
    QTemporaryDir home;
    std::shared_ptr<vu::VovorUriService> account;
    QList<vu::RegionEntity> catalogue {
        {QStringLiteral("nl"), QStringLiteral("Netherlands"), QStringLiteral("🇳🇱")},
        {QStringLiteral("de"), QStringLiteral("Germany"), QStringLiteral("🇩🇪")},
        {QStringLiteral("fi"), QStringLiteral("Finland"), QStringLiteral("🇫🇮")},
        {QStringLiteral("us"), QStringLiteral("United States"), QStringLiteral("🇺🇸")},
        {QStringLiteral("jp"), QStringLiteral("Japan"), QStringLiteral("🇯🇵")},
        {QStringLiteral("gb"), QStringLiteral("United Kingdom"), QStringLiteral("🇬🇧")},
        {QStringLiteral("se"), QStringLiteral("Sweden"), QStringLiteral("🇸🇪")},
    };

    RegionPreview()
    {
        auto preferences = std::make_shared<vu::JsonPreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
        auto authorisation = std::make_shared<vu::AuthorisationDataStorageService>(
            preferences, vu::createDataProtection(home.path()));
        auto selection = std::make_shared<vu::CachedSelectionDataStorageService>(preferences);
        account = std::make_shared<vu::VovorUriService>(authorisation, selection, QStringLiteral("http://127.0.0.1:9"));
    }

    PreviewRegionBloc *bloc()
    {
        vu::RegionScreenBloc::Dependencies dependencies;
        dependencies.loadAvailableRegions = std::make_shared<vu::LoadAvailableRegionsUsecase>(account);
        vu::SelectRegionUsecase::Tunnel noTunnel;
        noTunnel.isRunning = [] { return false; };
        noTunnel.stop = []() -> QCoro::Task<bool> { co_return true; };
        dependencies.selectRegion = std::make_shared<vu::SelectRegionUsecase>(account, noTunnel);
        dependencies.selectVpnProtocol = std::make_shared<vu::SelectVpnProtocolUsecase>(account);
        dependencies.getLastSelectedCountryId = std::make_shared<vu::GetLastSelectedCountryIdUsecase>(account);
        return new PreviewRegionBloc(dependencies);
    }

    std::shared_ptr<vu::RegionScreenState> state(const QString &name) const
    {
        using namespace vu;
        const QString germany = QStringLiteral("de");
        auto selected = std::make_shared<RegionSelectedState>(germany, catalogue, germany, VpnProtocol::vless);
        if (name == QLatin1String("selected"))
            return selected;
        if (name == QLatin1String("selecting"))
            return std::make_shared<RegionSellectingState>(QStringLiteral("fi"), catalogue, germany, VpnProtocol::trojan);
        if (name == QLatin1String("error"))
            return RegionLoadingErrorState::after(QStringLiteral("vpnSubscriptionNotExistsError"), selected);
        return nullptr; // "opening": the container's own first state
    }
};

bool isRegionState(const QString &name)
{
    return name == QLatin1String("opening") || name == QLatin1String("selected") || name == QLatin1String("selecting")
        || name == QLatin1String("error");
}

// An e-mail sign-in container without use cases: it only shows the state it is given.
class PreviewAuthorisationBloc : public vu::AuthorisationBloc
{
public:
    using Bloc<vu::AuthorisationEvent, vu::AuthorisationState>::emitState;

protected:
    PreviewAuthorisationBloc()
        : AuthorisationBloc(Dependencies {})
    {
    }
};

std::shared_ptr<vu::AuthorisationState> previewSignInState(const QString &name)
{
    if (name == QLatin1String("email"))
        return std::make_shared<vu::AuthorisationInitial>();
    if (name == QLatin1String("code"))
        return std::make_shared<vu::EmailCodeSent>();
    if (name == QLatin1String("code-error"))
        return std::make_shared<vu::AuthorisationError>(QStringLiteral("incorrectCode"), std::make_shared<vu::EmailCodeSent>());
    return nullptr;
}

std::shared_ptr<vu::FirstScreenState> previewState(const QString &name)
{
    if (name == QLatin1String("loading"))
        return std::make_shared<vu::FirstScreenLoadingState>();
    if (name == QLatin1String("no-internet"))
        return std::make_shared<vu::NoInternetConnectionState>();
    if (name == QLatin1String("action"))
        return std::make_shared<vu::FirstScreenUnauthorizedState>();
    if (name == QLatin1String("error"))
        return std::make_shared<vu::FirstScreenErrorState>(QStringLiteral("Exception: The stored session is not text"));
    return nullptr;
}

// A profile container that only shows the state it is given (no account service behind it).
class PreviewProfileBloc : public vu::ProfileBloc
{
public:
    explicit PreviewProfileBloc(std::shared_ptr<vu::ProfileState> state)
        : ProfileBloc(std::move(state))
    {
    }
};

std::shared_ptr<vu::ProfileState> previewProfileState(const QString &name)
{
    const auto subscription = [](const QString &email, const QString &plan, const QString &expiry) {
        vu::SubscriptionInfo info;
        info.email = email;
        info.name = plan;
        info.formattedEndAt = expiry;
        info.endAt = expiry;
        return info;
    };
    const QString demo = QStringLiteral("demo@vovoruri.test");
    if (name == QLatin1String("active"))
        return std::make_shared<vu::ProfileLoaded>(subscription(demo, QStringLiteral("Classic"), QStringLiteral("31/12/2030")), true);
    if (name == QLatin1String("not-active"))
        return std::make_shared<vu::ProfileLoaded>(subscription(demo, QStringLiteral("noActiveSubsribtions"), QStringLiteral(" ")), false);
    if (name == QLatin1String("expired"))
        return std::make_shared<vu::ProfileLoaded>(subscription(demo, QStringLiteral("Classic"), QStringLiteral("01/01/2024")), false);
    if (name == QLatin1String("loading"))
        return std::make_shared<vu::ProfileLoading>(subscription(demo, QStringLiteral("NaN"), QStringLiteral("NaN")), false);
    if (name == QLatin1String("cached"))
        return std::make_shared<vu::ProfileLoading>(subscription(demo, QStringLiteral("Classic"), QStringLiteral("31/12/2030")), true);
    if (name == QLatin1String("failed"))
        return std::make_shared<vu::ProfileError>(
            std::make_shared<vu::ProfileLoaded>(subscription(demo, QStringLiteral("NaN"), QStringLiteral("NaN")), false));
    if (name == QLatin1String("long-label"))
        return std::make_shared<vu::ProfileLoaded>(
            subscription(QStringLiteral("a.rather.long.account.label.that.does.not.fit@vovoruri.test"), QStringLiteral("Classic Pro"),
                         QStringLiteral("31/12/2030")),
            true);
    return nullptr;
}

// A VPN screen container without services: it only shows the state it is given.
class PreviewVpnBloc : public vu::VpnScreenBloc
{
public:
    PreviewVpnBloc()
        : VpnScreenBloc(Dependencies {})
    {
    }
    using Bloc<vu::VpnScreenEvent, vu::VpnScreenState>::emitState;
};

// The moment the VPN previews are taken at: the connected one has been up for 5:07.
QDateTime previewNow()
{
    return QDateTime(QDate(2025, 3, 1), QTime(12, 0, 0), Qt::UTC);
}

std::shared_ptr<vu::VpnScreenState> previewVpnState(const QString &name)
{
    const vu::LocalDateTime since {previewNow().addSecs(-(5 * 60 + 7)).toLocalTime(), 0};
    if (name == QLatin1String("initial"))
        return std::make_shared<vu::VpnInitial>();
    if (name == QLatin1String("disconnected"))
        return std::make_shared<vu::VpnDisconnected>();
    if (name == QLatin1String("config-request"))
        return vu::VpnConnecting::configRequest(1);
    if (name == QLatin1String("server-connection"))
        return vu::VpnConnecting::serverConnection(2);
    if (name == QLatin1String("validation"))
        return vu::VpnConnecting::connectionValidation(3);
    if (name == QLatin1String("synchronization"))
        return vu::VpnConnecting::connectionSynchronization();
    if (name == QLatin1String("connected"))
        return std::make_shared<vu::VpnConnected>(QStringLiteral("🇳🇱"), QStringLiteral("Netherlands"), since);
    if (name == QLatin1String("connected-no-time"))
        return std::make_shared<vu::VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), std::nullopt);
    if (name == QLatin1String("disconnecting"))
        return std::make_shared<vu::VpnDisconnecting>();
    if (name == QLatin1String("error"))
        return vu::VpnExceptionStateFactory::fromVpnConnectionException(
            std::make_exception_ptr(vu::VpnConnectionValidationError()), std::make_shared<vu::VpnDisconnected>());
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const bool withError = args.size() == 7 && args[4] == QLatin1String("--error");
    // The VPN screen is always shown without its flow (the tool has no services): "disconnected" unless asked.
    const bool vpnState = args.size() >= 4 && args[1] == vu::Routes::vpn
        && (args.size() == 4 || withError || (args.size() == 6 && args[4] == QLatin1String("--state") && previewVpnState(args[5])));
    const QString vpnStateName = args.size() == 6 ? args[5] : QStringLiteral("disconnected");
    if (args.size() >= 3 && args[1] == vu::Routes::vpn && !vpnState) {
        std::fprintf(stderr, "screenshot: unknown VPN screen state\n");
        return 2;
    }
    const bool regionRoute = args.size() > 1 && args[1] == vu::Routes::region;
    const bool profile = args.size() > 1 && args[1] == vu::Routes::profile;
    const bool withState = vpnState
        || (args.size() == 6 && args[4] == QLatin1String("--state")
        && ((previewState(args[5]) && (args[1] == QLatin1String("/") || args[1] == QLatin1String("/auth-loading")))
            || (regionRoute && isRegionState(args[5])) || (profile && previewProfileState(args[5]))));
    const bool withSignInState = args.size() == 6 && args[4] == QLatin1String("--state") && previewSignInState(args[5])
        && args[1] == vu::Routes::authorisationEmail;
    if ((args.size() != 4 && !withError && !withState && !withSignInState)
        || (args[2] != QLatin1String("en") && args[2] != QLatin1String("ru"))) {
        std::fprintf(stderr, "usage: screenshot <route> <en|ru> <output.png> [--error <title> <message>]\n"
                             "       screenshot </|/auth-loading> <en|ru> <output.png> --state <loading|no-internet|action|error>\n"
                             "       screenshot /region <en|ru> <output.png> [--state <opening|selected|selecting|error>]\n"
                             "       screenshot /profile <en|ru> <output.png> --state <active|not-active|expired|loading|cached|failed|long-label>\n"
                             "       screenshot /vpn <en|ru> <output.png> --state <initial|disconnected|config-request|\n"
                             "           server-connection|validation|synchronization|connected|connected-no-time|disconnecting|error>\n"
                             "       screenshot /login/email <en|ru> <output.png> --state <email|code|code-error>\n"
                             "  e.g. screenshot /information ru information-ru.png\n");
        return 2;
    }
    const QString route = args[1];
    const QString language = args[2];
    const QString output = args[3];

    // Pages appear at rest: no transition or slide is in the picture.
    vu::UiTimings timings = vu::UiTimings::production();
    timings.standardTransition = timings.loginFadeIn = timings.loginFadeOut = timings.tabTransition = {};
    timings.errorDialogSlide = {};
    timings.firstScreenLogoFadeIn = timings.firstScreenIllustrationRise = {};
    timings.firstScreenLoadingDelay = timings.firstScreenLoadingFadeIn = {};
    timings.firstScreenActionDelay = timings.firstScreenActionFade = {};
    timings.vpnLogoFadeIn = timings.vpnIdleSlide = timings.vpnConnectedSlide = timings.vpnFlyOut = {};
    // The preview has no service to ask for the status.
    timings.vpnStatusPoll = std::chrono::hours(1);
    timings.signInIllustrationSlide = timings.signInFormScroll = {};
    vu::UiTimings::setCurrent(timings);

    vu::MainWindow window;
    window.setFixedSize(420, 730);
    vu::AppOptions options;
    options.urlOpener = std::make_shared<NoUrlOpener>();
    auto *app = new vu::App(options);
    app->applyLanguage({language});
    QPointer<PreviewBloc> preview;
    QPointer<PreviewVpnBloc> vpnPreview;
    RegionPreview regionPreview;
    QPointer<PreviewRegionBloc> regionBloc;
    if (regionRoute) {
        // The region screen over the demo catalogue, without the registry or the network.
        app->router().setPageBuilder(vu::Routes::region, [&regionPreview, &regionBloc](const vu::RouteMatch &) -> QWidget * {
            PreviewRegionBloc *bloc = regionPreview.bloc();
            regionBloc = bloc;
            return new vu::RegionScreen(bloc, false);
        });
    } else if (profile) {
        // The profile without the account service: the card of the state asked for.
        const QString state = withState ? args[5] : QStringLiteral("active");
        app->router().setPageBuilder(vu::Routes::profile, [state](const vu::RouteMatch &) -> QWidget * {
            return new vu::ProfileScreen(new PreviewProfileBloc(previewProfileState(state)), false);
        });
    } else if (vpnState) {
        vu::Router &router = app->router();
        router.setPageBuilder(vu::Routes::vpn, [&vpnPreview](const vu::RouteMatch &) -> QWidget * {
            auto *bloc = new PreviewVpnBloc;
            vpnPreview = bloc;
            vu::VpnScreen::Options options;
            options.clock = previewNow;
            options.initialize = false;
            return new vu::VpnScreen(bloc, options);
        });
    } else if (withState) {
        // The start screen without its flow: no session lookup, no probes, just the state asked for.
        vu::Router &router = app->router();
        router.setRedirect(vu::Routes::root, {});
        for (const QString &path : {vu::Routes::root, vu::Routes::authLoading}) {
            router.setPageBuilder(path, [&preview, path](const vu::RouteMatch &) -> QWidget * {
                auto *bloc = new PreviewBloc;
                preview = bloc;
                return new vu::FirstScreen(path == vu::Routes::authLoading, bloc, false);
            });
        }
    }
    QPointer<PreviewAuthorisationBloc> signIn;
    if (withSignInState) {
        // The e-mail screen without its use cases: just the step asked for.
        app->router().setPageBuilder(vu::Routes::authorisationEmail, [&signIn](const vu::RouteMatch &) -> QWidget * {
            auto bloc = PreviewAuthorisationBloc::create<PreviewAuthorisationBloc>();
            signIn = bloc.get();
            return new vu::AuthorizationEmailScreen(std::move(bloc));
        });
    }
    vu::runApp(window, app);
    app->router().go(route);
    if (withState && preview)
        preview->emitState(previewState(args[5]));
    if (regionBloc) {
        if (auto state = regionPreview.state(withState ? args[5] : QStringLiteral("selected")))
            regionBloc->emitState(state);
    }
    if (vpnState && vpnPreview)
        vpnPreview->emitState(previewVpnState(vpnStateName));
    if (withSignInState && signIn)
        signIn->emitState(previewSignInState(args[5]));
    if (withError)
        vu::launch(vu::showFloatingErrorDialog(app, args[5], args[6]));

    int status = 0;
    // Let layouts settle and a first frame be drawn before grabbing.
    QTimer::singleShot(200, &application, [&] {
        app->pageStack()->finishTransitions();
        const QPixmap picture = window.grab();
        if (!picture.save(output, "PNG")) {
            std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(output));
            status = 1;
        } else {
            std::printf("%s (%s) -> %s\n", qPrintable(route), qPrintable(language), qPrintable(output));
        }
        // Close what is open so everything waiting on it finishes before the loop ends.
        for (auto *dialog : window.findChildren<vu::FloatingErrorDialog *>())
            dialog->closeDialog();
        QTimer::singleShot(50, &application, &QCoreApplication::quit);
    });
    application.exec();
    return status;
}
