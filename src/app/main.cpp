// Entry point: the composition root of the program. The one argument it accepts is a link of the program's
// own scheme (how the operating system hands over a login link); any other arguments are ignored.
#include <QDir>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>

#include "app/App.h"
#include "app/ErrorHooks.h"
#include "app/Startup.h"
#include "account/VovorUriService.h"
#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"
#include "core/platform/AppInformation.h"
#include "core/platform/DeepLinkListener.h"
#include "core/platform/FatalErrorTrap.h"
#include "core/platform/ReportScrubber.h"
#include "core/platform/SchemeRegistration.h"
#include "core/platform/SentryCrashReporter.h"
#include "core/platform/SingleInstance.h"
#include "features/authorisation/presentation/DeepLinkRouter.h"
#include "ui/router/AppRouter.h"

Q_LOGGING_CATEGORY(lcMain, "vovoruri.main")

namespace {

QString crashRecordDirectory(const vu::PlatformServices &platform)
{
    if (!platform.directories)
        return {};
    try {
        return vu::ensureDirectory(QDir(platform.directories->dataDirectory()).filePath(QStringLiteral("crash-reports")));
    } catch (...) {
        return {};
    }
}

// Makes the desktop hand links of our scheme to this executable. Never in the way of the program.
QCoro::Task<void> registerLinkScheme(std::shared_ptr<vu::ProcessRunner> processes)
{
    try {
        const std::shared_ptr<vu::SchemeRegistration> registration = vu::makePlatformSchemeRegistration(processes);
        QCoro::Task<void> registering = registration->registerScheme();
        co_await registering;
        qCInfo(lcMain) << "Link scheme registered";
    } catch (...) {
        qCWarning(lcMain).noquote() << "Link scheme not registered:" << vu::errorText(std::current_exception());
    }
}

// Runs the start-up chain; a failure is reported and ends the process, since no window will ever show.
QCoro::Task<void> startGuarded(vu::StartupContext context)
{
    const std::shared_ptr<vu::ProcessRunner> processes = context.platform.processes;
    std::exception_ptr failure;
    try {
        co_await vu::runStartup(std::move(context));
        qCInfo(lcMain) << "User interface running";
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await vu::ErrorSink::report(failure, QStringLiteral("startup"));
        qCCritical(lcMain).noquote() << "Start-up failed:" << vu::ReportScrubber::text(vu::errorText(failure));
        QCoreApplication::exit(1);
        co_return;
    }
    if (processes)
        vu::launch(registerLinkScheme(processes));
}

// One program per user: a later start hands its link (or just the wish to see the window) to the running
// one and ends; the first start runs.
QCoro::Task<void> startOrHandOver(vu::SingleInstance *instance, QString link, vu::StartupContext context)
{
    if (instance) {
        vu::SingleInstance::Role role = vu::SingleInstance::Role::Running;
        try {
            QCoro::Task<vu::SingleInstance::Role> claiming = instance->claim(link);
            role = co_await claiming;
        } catch (...) {
            qCWarning(lcMain).noquote() << "Running without the one-instance check:" << vu::errorText(std::current_exception());
        }
        if (role == vu::SingleInstance::Role::Forwarded) {
            qCInfo(lcMain) << "VovorUri is already running; handed over to it";
            QCoreApplication::exit(0);
            co_return;
        }
        if (role == vu::SingleInstance::Role::Unreachable) {
            qCCritical(lcMain) << "VovorUri is already running but does not answer";
            QCoreApplication::exit(1);
            co_return;
        }
    }
    QCoro::Task<void> starting = startGuarded(std::move(context));
    co_await starting;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("VovorUri"));
    QCoreApplication::setApplicationVersion(vu::BuildAppInformationQuery::current().version);
    vu::VovorUriApplication application(argc, argv);

    vu::PlatformServices platform = vu::registerPlatformPlugins();
    const vu::AppInformation information = vu::BuildAppInformationQuery::current();
    const QString crashRecords = crashRecordDirectory(platform);

    // The link the program was started with; QApplication has taken its own options out already.
    const std::optional<QString> launchLink = vu::launchLinkFromArguments(QCoreApplication::arguments().mid(1));
    auto deepLinks = std::make_shared<vu::QueuedDeepLinkListener>(launchLink);
    std::unique_ptr<vu::SingleInstance> instance;
    if (platform.directories) {
        try {
            instance = std::make_unique<vu::SingleInstance>(platform.directories->dataDirectory());
        } catch (...) {
            qCWarning(lcMain).noquote() << "Running without the one-instance check:" << vu::errorText(std::current_exception());
        }
    }

    vu::SentryCrashReporterConfig reporterConfig;
    reporterConfig.appName = information.appName;
    reporterConfig.appVersion = information.version;
    reporterConfig.buildNumber = information.buildNumber;
    reporterConfig.release = information.releaseName();
    reporterConfig.pendingDirectory = crashRecords;
    vu::SentryCrashReporter reporter(reporterConfig);

    // Everything that escapes from here on ends up with crash reporting.
    vu::ErrorSink::setHandler([&reporter](vu::CapturedError error) { return reporter.captureException(std::move(error)); });

    vu::MainWindow window;
    vu::QtWindowManager windowManager(&window);
    if (instance) {
        // Links of later starts join the listener's stream (kept until the deep-link router listens).
        QObject::connect(instance.get(), &vu::SingleInstance::linkReceived, deepLinks.get(),
                         &vu::QueuedDeepLinkListener::receive);
        QObject::connect(instance.get(), &vu::SingleInstance::activationRequested, &window, [&window] {
            if (!window.isVisible())
                return;
            window.showNormal();
            window.raise();
            window.activateWindow();
        });
    }

    platform.crashReporter = &reporter;
    vu::StartupContext context;
    context.platform = platform;
    context.windowManager = &windowManager;
    context.crashReporter = &reporter;
    context.registry = &vu::locator();
    context.installErrorHandlers = [crashRecords, release = information.releaseName()](vu::CrashReporter *r) {
        vu::installQtMessageHook(r);
        if (!crashRecords.isEmpty())
            vu::FatalErrorTrap::install(crashRecords, release);
    };
    context.initDeepLinks = [deepLinks]() -> QCoro::Task<void> {
        vu::DeepLinkRouter::Dependencies dependencies;
        dependencies.listener = deepLinks;
        dependencies.account = vu::locator().get<vu::VovorUriService>();
        dependencies.router = &vu::appRouter();
        QCoro::Task<void> initialising = vu::DeepLinkRouter::initDeepLinkingRouter(std::move(dependencies));
        co_await initialising;
    };
    // The screens open links with the same opener as the registry's use cases.
    context.runApp = [&window, &reporter, opener = platform.urlOpener] {
        vu::AppOptions options;
        options.urlOpener = opener;
        auto *app = new vu::App(options);
        app->setCrashReporter(&reporter);
        app->applyLanguage(QLocale::system().uiLanguages());
        vu::runApp(window, app);
    };

    // Start once the event loop runs, so a failing chain can end it.
    QTimer::singleShot(0, &application, [instance = instance.get(), link = launchLink.value_or(QString()),
                                         context = std::move(context)] {
        vu::launch(startOrHandOver(instance, link, context));
    });
    const int status = application.exec();
    vu::removeQtMessageHook();
    vu::ErrorSink::setHandler({});
    return status;
}
