/*
 * Runs the program's start-up sequence and sets the crash-reporting options it uses. runStartup
 * awaits each step in turn: it checks the context, loads the environment file, installs the error
 * handlers, sets up the desktop window, fills the service registry and optionally initialises deep
 * links. It then initialises crash reporting with a runner that starts the user interface, so the
 * registry is complete before any screen is built.
 */
#include "app/Startup.h"

#include <QLoggingCategory>

#include "app/SetupLocator.h"
#include "core/errors/AppException.h"

Q_LOGGING_CATEGORY(lcStartup, "vovoruri.startup")

namespace vu {

void configureCrashReporting(CrashReporterOptions &options, const Environment &environment)
{
    options.dsn = environment.sentryDsn();
    options.enableTracing = true;
    // A sample rate of 1.0 traces every transaction.
    options.tracesSampleRate = 1.0;
    options.environment = QStringLiteral("production");
    options.dist = QStringLiteral("VovorUri-production");
    // Qt messages of warning level and above are taken as diagnostics.
    options.diagnosticLevel = QtWarningMsg;
    options.attachThreads = true;
    options.enableAutoNativeBreadcrumbs = true;
    options.enableTimeToFullDisplayTracing = true;
}

QCoro::Task<void> runStartup(StartupContext context)
{
    // Only these four are required; installErrorHandlers, loadSettings and initDeepLinks may be
    // left empty.
    if (!context.windowManager || !context.crashReporter || !context.registry || !context.runApp)
        throw AppException(QStringLiteral("The start-up chain is missing one of its parts"));

    // The environment file is part of the installed application: without it nothing starts.
    const Environment environment(EnvFile::load(context.envFilePath));

    if (context.installErrorHandlers)
        context.installErrorHandlers(context.crashReporter);

    co_await setupDesktop(*context.windowManager);
    qCInfo(lcStartup) << "Window ready";

    AppSettings settings = context.loadSettings ? context.loadSettings() : AppSettings::loadForApplication();
    co_await setupLocator(*context.registry, context.platform, std::move(settings));
    qCInfo(lcStartup) << "Service registry complete";

    if (context.initDeepLinks) {
        // Deep-link trouble never ends start-up.
        try {
            // A failure here is logged and swallowed, and start-up goes on to crash reporting.
            co_await context.initDeepLinks();
        } catch (...) {
            qCWarning(lcStartup).noquote() << "Deep links unavailable:" << errorText(std::current_exception());
        }
    }

    // Copied out of the context so the runner holds its own function and the environment is
    // captured by value, independent of this coroutine's frame.
    auto runApp = context.runApp;
    CrashReporter::OptionsConfiguration configure = [environment](CrashReporterOptions &options) {
        configureCrashReporting(options, environment);
    };
    CrashReporter::AppRunner appRunner = [runApp]() -> QCoro::Task<void> {
        runApp();
        co_return;
    };
    // The user interface starts only inside the reporter's init, through appRunner, after
    // configure has applied the program's options.
    co_await context.crashReporter->init(configure, appRunner);
}

} // namespace vu
