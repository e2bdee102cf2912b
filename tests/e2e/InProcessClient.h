#pragma once

// The client as a user meets it, inside the test process: the program's own registry filled by its own
// composition root, its main window and App with the router, and its per-user directories in a temporary
// home. Widgets are found by object name and pressed. The registry is the program's one registry, so a test
// process starts this client at most once; the journeys that need it share it.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/App.h"
#include "app/SetupLocator.h"
#include "core/locator/ServiceLocator.h"
#include "core/platform/PlatformServices.h"
#include "core/platform/UrlOpener.h"
#include "support/TestAsync.h"
#include "ui/UiTestKit.h"

namespace vu::test {

class InProcessClient
{
public:
    struct Options
    {
        QByteArray settings;       // the settings override (JSON)
        QString demoAccountBase;   // sign a demo account in before the start (empty: none)
        QString demoEmail;
        RegistryDurations durations;
        QString home;                         // the per-user directories' home (empty: a temporary one)
        std::shared_ptr<UrlOpener> urlOpener; // how links are opened (none: they are not)
    };

    static InProcessClient *instance() { return _instance.get(); }
    // Closes the window while the application still exists (at the end of the test case).
    static void shutDown() { _instance.reset(); }

    // Starts the client once per process; later calls return the one already running.
    static InProcessClient &start(const Options &options)
    {
        if (!_instance)
            _instance.reset(new InProcessClient(options));
        return *_instance;
    }

    MainWindow &window() { return *_window; }
    App &app() { return *_app; }
    QString path(const QString &relative) const { return QDir(_homePath).filePath(relative); }
    bool started() const { return _started; }

private:
    // Opens nothing: the test never leaves the window.
    class NoUrlOpener : public UrlOpener
    {
    public:
        bool openUrl(const QUrl &) override { return true; }
    };

    explicit InProcessClient(const Options &options)
        : _homePath(options.home.isEmpty() ? _home.path() : options.home)
    {
        QCoreApplication::setApplicationName(QStringLiteral("VovorUri"));
        qputenv("XDG_CACHE_HOME", path(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8());
        // Never touch the desktop's real proxy settings from a test.
        qputenv("VOVORURI_SYSTEM_PROXY", "none");

        if (!options.demoEmail.isEmpty() && !signInDemoAccount(options.demoAccountBase, options.demoEmail))
            return;

        QFile settingsFile(path(QStringLiteral("vovoruri.settings.json")));
        QVERIFY(settingsFile.open(QIODevice::WriteOnly));
        settingsFile.write(options.settings);
        settingsFile.close();
        const AppSettings settings = AppSettings::load(settingsFile.fileName());

        // Short interface timings; the flows keep the program's own.
        UiTimings timings = shortUiTimings();
        timings.firstScreenAuthorisedHold = std::chrono::milliseconds(100);
        timings.firstScreenLogoFadeIn = timings.firstScreenIllustrationRise = std::chrono::milliseconds(30);
        timings.firstScreenLoadingDelay = timings.firstScreenLoadingFadeIn = std::chrono::milliseconds(20);
        timings.vpnLogoFadeIn = timings.vpnIdleSlide = timings.vpnConnectedSlide = std::chrono::milliseconds(60);
        timings.vpnFlyOut = std::chrono::milliseconds(40);
        UiTimings::setCurrent(timings);

        PlatformServices platform = registerPlatformPlugins();
        platform.urlOpener = options.urlOpener ? options.urlOpener : std::make_shared<NoUrlOpener>();
        await(setupLocator(locator(), platform, settings, options.durations));

        _window = std::make_unique<MainWindow>();
        _window->setFixedSize(420, 730);
        AppOptions appOptions;
        appOptions.settings = settings;
        appOptions.urlOpener = platform.urlOpener;
        _app = new App(appOptions);
        _app->applyLanguage({QStringLiteral("en")});
        runApp(*_window, _app);
        _started = true;
    }

    // The demo session tool, as the run command uses it; the account server answers from this process.
    bool signInDemoAccount(const QString &base, const QString &email)
    {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(VOVORURI_BIN_DIR "/vovoruri-demo-session"), {QStringLiteral("sign-in"), base, email});
        QDeadlineTimer deadline(std::chrono::seconds(20));
        while (tool.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            qWarning().noquote() << tool.readAll();
            return false;
        }
        return true;
    }

    QTemporaryDir _home;
    QString _homePath;
    std::unique_ptr<MainWindow> _window;
    App *_app = nullptr;
    bool _started = false;
    static inline std::unique_ptr<InProcessClient> _instance;
};

} // namespace vu::test
