// Entry point: the composition root of the program. Command-line arguments are ignored.
#include <QDir>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>

#include "app/App.h"
#include "app/ErrorHooks.h"
#include "app/Startup.h"
#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"
#include "core/platform/AppInformation.h"
#include "core/platform/FatalErrorTrap.h"
#include "core/platform/ReportScrubber.h"
#include "core/platform/SentryCrashReporter.h"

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

// Runs the start-up chain; a failure is reported and ends the process, since no window will ever show.
QCoro::Task<void> startGuarded(vu::StartupContext context)
{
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
    }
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
    QTimer::singleShot(0, &application, [context = std::move(context)] { vu::launch(startGuarded(context)); });
    const int status = application.exec();
    vu::removeQtMessageHook();
    vu::ErrorSink::setHandler({});
    return status;
}
