// The VPN screen: its controls per state in both languages, the elapsed time, the status poll and its pause,
// the logo tap, the presses, and the illustrations' slides. The container runs on a connection service
// whose companion executables are scripted stand-ins (it never connects) and on probe sites that do not
// answer, so every press has a visible effect and nothing leaves the machine.

#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "UiTestKit.h"
#include "core/platform/NetworkInterfaces.h"
#include "features/vpn/domain/errors/VpnErrors.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"
#include "features/vpn/presentation/ElapsedTime.h"
#include "features/vpn/presentation/VpnScreen.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"
#include "ui/ActionButton.h"
#include "ui/BottomNavBar.h"
#include "ui/EmojiIcon.h"
#include "ui/FloatingErrorDialog.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// Status poll interval installed in initTestCase; statusPoll and logoTapAsksForTheStatus wait
// whole multiples of it (six and three) so that several poll ticks surely fall inside each wait.
constexpr auto kPoll = 40ms;

// The flow's container, whose states the test can also set directly.
class ScriptedVpnBloc : public VpnScreenBloc
{
public:
    using VpnScreenBloc::VpnScreenBloc;
    using Bloc<VpnScreenEvent, VpnScreenState>::emitState;
};

// Finds the ActionButton by object name and reads the QLabel that its child() returns. It returns
// a marker string instead of failing, so a QCOMPARE failure shows which of the button or its label
// was missing.
QString buttonLabel(const QWidget *root, const char *name)
{
    auto *button = root->findChild<ActionButton *>(QString::fromLatin1(name));
    if (!button)
        return QStringLiteral("<no %1>").arg(QLatin1String(name));
    auto *label = qobject_cast<QLabel *>(button->child());
    return label ? label->text() : QStringLiteral("<no label>");
}

// Builds instants in UTC so the test inputs mean the same moment whatever TZ initTestCase sets.
QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// Converts an instant to wall-clock time in the process time zone (Europe/Berlin once initTestCase
// has run) and wraps it with 0 as the second member, matching how elapsedTime says connection
// times are stored.
LocalDateTime local(const QDateTime &moment)
{
    return LocalDateTime {moment.toLocalTime(), 0};
}

} // namespace

// One instance runs every test: the engine and slow probe are built once in initTestCase, while
// each test builds its own screen through showScreen and cleanup destroys it again.
class TestVpnScreen : public QObject
{
    Q_OBJECT

private:
    // Its query() supplies the engine's tool directory in initTestCase.
    test::FakeToolDirectory _tools;
    // Shared by every screen the tests build; closingTheScreenClosesItsContainer counts its stream
    // listeners.
    std::shared_ptr<VpnConnectionService> _engine;
    // Loopback server that answers only after 400 ms, so busyPressCancels can press cancel while
    // the internet check is still waiting.
    test::LoopbackHttpServer _slowProbe;
    // Owns the window that parents the screen; resetting it destroys the screen and, with it, the
    // container.
    std::unique_ptr<test::TestWindow> _host;
    // Guarded pointers read as null once their objects are destroyed, which
    // closingTheScreenClosesItsContainer relies on.
    QPointer<VpnScreen> _screen;
    QPointer<ScriptedVpnBloc> _bloc;
    // Fixed clock fed to the screen; tests that move it set it back, because the same test object
    // runs every test.
    QDateTime _now = utc(2025, 3, 1, 12, 0, 0);

    // A screen over a container whose internet check asks `probeUrls`.
    void showScreen(QStringList probeUrls = {QStringLiteral("http://127.0.0.1:9/")})
    {
        // Every use case except connect shares the one engine, so the screen talks to the scripted
        // service.
        VpnScreenBloc::Dependencies d;
        d.connectToVpn = nullptr;
        d.disconnectFromVpn = std::make_shared<DisconnectFromVpnNewUsecase>(_engine);
        d.getVpnStatus = std::make_shared<GetVpnStatusUsecase>(_engine);
        d.initializeVpn = std::make_shared<InitializeVpnUsecase>(_engine);
        // The internet check gets a 2 s validation service and the probe URLs passed in;
        // busyPressCancels passes the slow probe's URL instead of the default.
        d.connectionValidation = std::make_shared<ConnectionValidationUsecase>(
            std::make_shared<InternetValidationService>(2s), probeUrls);
        d.vpnConnectionValidation = std::make_shared<VpnConnectionValidationUsecase>(nullptr, QStringLiteral("http://127.0.0.1:9/"));
        d.connectionService = _engine;
        // Short pauses keep each flow well inside the default QTRY timeout.
        VpnScreenBloc::Durations durations;
        durations.teardownPause = 10ms;
        durations.lastFailurePause = 10ms;
        durations.synchronization = 100ms;
        // Ownership leaves the unique_ptr here; closingTheScreenClosesItsContainer shows that the
        // container then goes with the screen.
        auto *bloc = ScriptedVpnBloc::create<ScriptedVpnBloc>(d, durations).release();
        VpnScreen::Options options;
        // The lambda reads _now at each call, so moving _now changes what the next connected
        // update shows.
        options.clock = [this] { return _now; };
        // With initialize off, the screen stays in its initial state until a test sets one; the
        // "initial" rows rely on this.
        options.initialize = false;
        _host = std::make_unique<test::TestWindow>();
        _screen = new VpnScreen(bloc, options, &_host->window);
        // The same 420x730 size that tst_window checks for the real window.
        _screen->resize(420, 730);
        _screen->show();
        _bloc = bloc;
        // On failure QVERIFY returns from showScreen early, and the calling test continues with
        // whatever was built.
        QVERIFY(QTest::qWaitForWindowExposed(&_host->window));
    }
    // Emits straight from the container, bypassing its events, then runs pending events so the
    // screen has taken the state before the caller asserts.
    void setState(std::shared_ptr<VpnScreenState> state)
    {
        _bloc->emitState(std::move(state));
        QCoreApplication::processEvents();
    }
    VpnScreenActionLayer *actions() const { return _screen->actionLayer(); }
    VpnScreenDecorationLayer *decoration() const { return _screen->decoration(); }

private Q_SLOTS:
    // TZ is set before tzset() so every local conversion afterwards uses Berlin rules. The timings
    // are replaced before any screen exists, so every screen built later reads the short values.
    void initTestCase()
    {
        // Central European time, whose clocks change twice a year.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        test::prepareUi();
        // Copies the current timings and overrides only the VPN ones, leaving the rest as they
        // were.
        UiTimings timings = UiTimings::current();
        timings.vpnStatusPoll = kPoll;
        timings.vpnLogoFadeIn = 30ms;
        timings.vpnIdleSlide = 60ms;
        timings.vpnConnectedSlide = 60ms;
        timings.vpnFlyOut = 40ms;
        timings.vpnFloatTurn = 300ms;
        UiTimings::setCurrent(timings);

        VpnConnectionService::Dependencies engine;
        engine.processes = std::make_shared<QtProcessRunner>();
        engine.systemProxy = std::make_shared<test::RecordingSystemProxy>();
        engine.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
        engine.toolDirectory = _tools.query();
        engine.durations = test::shortDurations();
        engine.coreOutlivesService = false;
        _engine = std::make_shared<VpnConnectionService>(std::move(engine));
        // The slow probe must be listening before busyPressCancels hands its URL to a screen.
        QVERIFY(_slowProbe.start());
        _slowProbe.setDelay(400ms);
        _slowProbe.setResponse({200, "ok", "text/plain", {}});
    }

    // Each test starts in English; controlsPerState switches language per row.
    void init() { test::useLanguage(QStringLiteral("en")); }
    void cleanup()
    {
        // Destroying the host deletes the window, screen and container. The short spin lets
        // pending events run before the next test builds a new screen.
        _host.reset();
        test::spin(20ms);
    }

    // Pins the production values, since every other test runs with the shortened timings.
    void productionTimings()
    {
        const UiTimings production = UiTimings::production();
        QCOMPARE(production.vpnStatusPoll, 1000ms);
        QCOMPARE(production.vpnLogoFadeIn, 500ms);
        QCOMPARE(production.vpnIdleSlide, 1200ms);
        QCOMPARE(production.vpnConnectedSlide, 1200ms);
        QCOMPARE(production.vpnFlyOut, 800ms);
        QCOMPARE(production.vpnFloatTurn, 3000ms);
    }

    void controlsPerState_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("state");
        // The content is stored as an int so QFETCH needs no registered enum type.
        QTest::addColumn<int>("content");
        // In Connected rows the text holds region, elapsed time and button label joined by '|'.
        QTest::addColumn<QString>("text"); // the button label, the progress, or the region and time

        const int busy = int(VpnScreenActionLayer::Content::Busy);
        const int connect = int(VpnScreenActionLayer::Content::Connect);
        const int connected = int(VpnScreenActionLayer::Content::Connected);
        // No state is set for this row, so the screen shows its initial Busy content with an empty
        // progress text.
        QTest::newRow("initial") << "en" << "initial" << busy << "";
        QTest::newRow("disconnected en") << "en" << "disconnected" << connect << "Connect";
        QTest::newRow("disconnected ru") << "ru" << "disconnected" << connect << "Подключить";
        QTest::newRow("with an error") << "en" << "error" << connect << "Connect";
        QTest::newRow("configuration en") << "en" << "config 1" << busy << "(1/3) Getting VPN configuration";
        QTest::newRow("configuration ru") << "ru" << "config 1" << busy << "(1/3) Получение конфигурации VPN";
        QTest::newRow("server en") << "en" << "server 2" << busy << "(2/3) Connecting to VPN";
        QTest::newRow("server ru") << "ru" << "server 2" << busy << "(2/3) Подключение к VPN";
        QTest::newRow("validation en") << "en" << "validation 3" << busy << "(3/3) Pinging international resources";
        QTest::newRow("validation ru") << "ru" << "validation 3" << busy << "(3/3) Пинг зарубежных сайтов";
        QTest::newRow("synchronization") << "en" << "synchronization" << busy << "";
        QTest::newRow("disconnecting") << "en" << "disconnecting" << busy << "";
        QTest::newRow("connected fastest en") << "en" << "connected fastest" << connected << "🚀 Fastest server|05:07|Disconnect";
        QTest::newRow("connected fastest ru") << "ru" << "connected fastest" << connected << "🚀 Самый быстрый|05:07|Отключить";
        // The start is 3600 + 307 s before _now, so the time shows hours as 1:05:07.
        QTest::newRow("connected country ru") << "ru" << "connected nl" << connected << "🇳🇱 Netherlands|1:05:07|Отключить";
        QTest::newRow("connected without a time") << "en" << "connected no time" << connected << "🚀 Fastest server|--:--|Disconnect";
    }

    void controlsPerState()
    {
        QFETCH(QString, language);
        QFETCH(QString, state);
        QFETCH(int, content);
        QFETCH(QString, text);
        test::useLanguage(language);
        showScreen();

        std::shared_ptr<VpnScreenState> shown;
        // 5 * 60 + 7 = 307 s before _now, which the Connected rows expect as "05:07".
        const LocalDateTime fiveMinutesAgo = local(_now.addSecs(-(5 * 60 + 7)));
        if (state == QLatin1String("disconnected"))
            shown = std::make_shared<VpnDisconnected>();
        else if (state == QLatin1String("error"))
            shown = VpnExceptionStateFactory::fromVpnConnectionException(std::make_exception_ptr(VpnConnectionValidationError()),
                                                                         std::make_shared<VpnDisconnected>());
        else if (state == QLatin1String("config 1"))
            shown = VpnConnecting::configRequest(1);
        else if (state == QLatin1String("server 2"))
            shown = VpnConnecting::serverConnection(2);
        else if (state == QLatin1String("validation 3"))
            shown = VpnConnecting::connectionValidation(3);
        else if (state == QLatin1String("synchronization"))
            shown = VpnConnecting::connectionSynchronization();
        else if (state == QLatin1String("disconnecting"))
            shown = std::make_shared<VpnDisconnecting>();
        else if (state == QLatin1String("connected fastest"))
            shown = std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), fiveMinutesAgo);
        else if (state == QLatin1String("connected nl"))
            shown = std::make_shared<VpnConnected>(QStringLiteral("🇳🇱"), QStringLiteral("Netherlands"),
                                                   local(_now.addSecs(-(3600 + 5 * 60 + 7))));
        else if (state == QLatin1String("connected no time"))
            shown = std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), std::nullopt);
        // shown stays null only for the "initial" row.
        if (shown)
            setState(shown);

        QCOMPARE(int(actions()->content()), content);
        switch (VpnScreenActionLayer::Content(content)) {
        case VpnScreenActionLayer::Content::Busy: {
            // An empty progress text must also hide the progress label, while the busy button
            // replaces the connect button.
            QCOMPARE(actions()->progressText(), text);
            auto *progress = _screen->findChild<QLabel *>(QStringLiteral("progressText"));
            QVERIFY(progress);
            QCOMPARE(progress->isVisible(), !text.isEmpty());
            QVERIFY(_screen->findChild<ActionButton *>(QStringLiteral("busyButton")));
            QVERIFY(!_screen->findChild<ActionButton *>(QStringLiteral("connectButton")));
            break;
        }
        case VpnScreenActionLayer::Content::Connect:
            QCOMPARE(buttonLabel(_screen, "connectButton"), text);
            QVERIFY(!_screen->findChild<ActionButton *>(QStringLiteral("busyButton")));
            break;
        case VpnScreenActionLayer::Content::Connected: {
            // Splits the row text into region, elapsed time and button label, for example "🚀
            // Fastest server", "05:07" and "Disconnect".
            const QStringList parts = text.split(u'|');
            QCOMPARE(actions()->regionText(), parts[0]);
            QCOMPARE(actions()->elapsedText(), parts[1]);
            QCOMPARE(buttonLabel(_screen, "disconnectButton"), parts[2]);
            QVERIFY(_screen->findChild<ActionButton *>(QStringLiteral("regionButton")));
            // The flag or rocket is drawn as a picture (flag emoji have no glyphs in the desktop fonts).
            auto *emoji = _screen->findChild<EmojiIcon *>(QStringLiteral("regionEmoji"));
            QVERIFY(emoji);
            // The text before the first space is the emoji, for example "🚀" out of "🚀 Fastest
            // server".
            QCOMPARE(emoji->emoji(), parts[0].section(u' ', 0, 0));
            QVERIFY(emoji->hasPicture());
            break;
        }
        }
        // The VPN tab is the selected one.
        auto *nav = _screen->findChild<BottomNavBar *>();
        QVERIFY(nav);
        QCOMPARE(nav->selectedIndex(), 0);
        // An error carried by a state opens the dialog, translated.
        auto *dialog = _host->window.findChild<FloatingErrorDialog *>();
        // Only the "error" row may open a dialog, and it is checked in English because that row
        // uses "en".
        QCOMPARE(dialog != nullptr, state == QLatin1String("error"));
        if (dialog) {
            QCOMPARE(dialog->title(), QStringLiteral("VPN connection error"));
            QVERIFY(dialog->message().startsWith(QLatin1String("Failed to connect to foreign resources")));
        }
    }

    // Elapsed texts use mm:ss below one hour and h:mm:ss from 3600 s on, with hours never rolled
    // into days. Fractions of a second are dropped (999 ms gives 00:00), and a start in the future
    // gives 00:00.
    void elapsedTime_data()
    {
        QTest::addColumn<QDateTime>("connectedAt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        const QDateTime t0 = utc(2025, 1, 10, 8, 0, 0);
        QTest::newRow("just connected") << t0 << t0 << "00:00";
        QTest::newRow("half a second") << t0 << t0.addMSecs(999) << "00:00";
        QTest::newRow("minutes") << t0 << t0.addSecs(5 * 60 + 7) << "05:07";
        QTest::newRow("one second before an hour") << t0 << t0.addSecs(3599) << "59:59";
        QTest::newRow("one hour") << t0 << t0.addSecs(3600) << "1:00:00";
        QTest::newRow("hours") << t0 << t0.addSecs(3600 + 5 * 60 + 7) << "1:05:07";
        QTest::newRow("more than a day") << t0 << t0.addSecs(27 * 3600) << "27:00:00";
        QTest::newRow("connection time in the future") << t0 << t0.addSecs(-5) << "00:00";
        // 01:59:30 CET to 03:00:30 CEST is one minute, not an hour and a minute.
        QTest::newRow("clocks go forward") << utc(2024, 3, 31, 0, 59, 30) << utc(2024, 3, 31, 1, 0, 30) << "01:00";
        // 01:30 CEST to 02:30 CET (the second 02:30 of the night) is two hours.
        QTest::newRow("clocks go back") << utc(2024, 10, 26, 23, 30, 0) << utc(2024, 10, 27, 1, 30, 0) << "2:00:00";
    }

    void elapsedTime()
    {
        QFETCH(QDateTime, connectedAt);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        // The stored time is local wall-clock time, as the connection time store keeps it.
        const LocalDateTime stored = local(connectedAt);
        // Makes sure the text is computed from a local-time value, the kind that is stored, and
        // not from UTC.
        QCOMPARE(stored.dateTime.timeSpec(), Qt::LocalTime);
        QCOMPARE(vpnElapsedTimeText(stored, now), text);
    }

    // The time on the screen follows the injected clock with every connected update.
    void elapsedTimeAdvancesWithEachUpdate()
    {
        showScreen();
        const LocalDateTime since = local(_now);
        // 3599 s after the start shows the last mm:ss value.
        _now = _now.addSecs(3599);
        setState(std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), since));
        QCOMPARE(actions()->elapsedText(), QStringLiteral("59:59"));
        auto *column = _screen->findChild<QWidget *>(QStringLiteral("vpnControls"));
        // One more second reaches 3600 s and switches the text to h:mm:ss.
        _now = _now.addSecs(1);
        setState(std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), since));
        QCOMPARE(actions()->elapsedText(), QStringLiteral("1:00:00"));
        // The same controls, updated in place.
        QCOMPARE(_screen->findChild<QWidget *>(QStringLiteral("vpnControls")), column);
        // Restores the shared clock for the tests that follow.
        _now = utc(2025, 3, 1, 12, 0, 0);
    }

    void statusPoll_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("polled");
        QTest::newRow("initial") << "initial" << true;
        QTest::newRow("disconnected") << "disconnected" << true;
        QTest::newRow("disconnecting") << "disconnecting" << true;
        QTest::newRow("connecting") << "connecting" << false;
        QTest::newRow("synchronizing") << "synchronization" << false;
        QTest::newRow("connected") << "connected" << false;
    }

    // Once per interval the layer asks for the status (the answer, "down", becomes a new disconnected state),
    // except while connected or connecting.
    void statusPoll()
    {
        QFETCH(QString, state);
        QFETCH(bool, polled);
        showScreen();
        std::shared_ptr<VpnScreenState> shown;
        if (state == QLatin1String("disconnected"))
            shown = std::make_shared<VpnDisconnected>();
        else if (state == QLatin1String("disconnecting"))
            shown = std::make_shared<VpnDisconnecting>();
        else if (state == QLatin1String("connecting"))
            shown = VpnConnecting::serverConnection(1);
        else if (state == QLatin1String("synchronization"))
            shown = VpnConnecting::connectionSynchronization();
        else if (state == QLatin1String("connected"))
            shown = std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), local(_now));
        if (shown)
            setState(shown);
        // Kept so a paused row can show that the very same state object is still current.
        const auto before = _bloc->state();
        QCOMPARE(actions()->isStatusCheckPaused(), !polled);
        // The poll timer runs in every row; only the pause flag differs.
        QVERIFY(actions()->isPolling());
        QSignalSpy changes(_bloc.data(), &BlocBase::stateChanged);
        test::spin(kPoll * 6);
        if (polled) {
            // At least two changes arrive within six intervals, and the scripted service answering
            // "down" leaves a disconnected state.
            QVERIFY(changes.count() >= 2);
            QVERIFY(std::dynamic_pointer_cast<VpnDisconnected>(_bloc->state()));
        } else {
            // A paused poll must not touch the container at all, not even by re-emitting an equal
            // state.
            QCOMPARE(changes.count(), 0);
            QCOMPARE(_bloc->state(), before);
        }
    }

    // The logo answers a tap at any time, also while the poll waits; the controls leave it reachable.
    void logoTapAsksForTheStatus()
    {
        showScreen();
        setState(std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), local(_now)));
        const auto connected = _bloc->state();
        // Logo centre in the decoration layer's coordinates.
        const QPoint logo = decoration()->logoRect().center().toPoint();
        // The widget at the logo's position is the decoration layer itself, so no control covers
        // the logo.
        QCOMPARE(_screen->childAt(decoration()->mapTo(_screen, logo)), decoration());
        // Beside the logo, nothing is asked.
        QTest::mouseClick(decoration(), Qt::LeftButton, {}, QPoint(5, 400));
        // The connected state pauses the poll, so after three intervals the state must be
        // unchanged.
        test::spin(kPoll * 3);
        QCOMPARE(_bloc->state(), connected);
        // A tap on the logo asks for the status even while the poll is paused, and the "down"
        // answer turns into a disconnected state.
        QTest::mouseClick(decoration(), Qt::LeftButton, {}, logo);
        QTRY_VERIFY(std::dynamic_pointer_cast<VpnDisconnected>(_bloc->state()));
    }

    void connectPressRunsTheFlow()
    {
        showScreen();
        setState(std::make_shared<VpnDisconnected>());
        auto *button = _screen->findChild<ActionButton *>(QStringLiteral("connectButton"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // The probe sites do not answer: the run ends without internet, and says so.
        QTRY_VERIFY(_host->window.findChild<FloatingErrorDialog *>());
        auto *dialog = _host->window.findChild<FloatingErrorDialog *>();
        QCOMPARE(dialog->title(), QStringLiteral("No internet connection"));
        QCOMPARE(dialog->message(), QStringLiteral("Please check your WiFi or mobile network settings on your device"));
        // After the failed run the screen offers Connect again.
        QCOMPARE(int(actions()->content()), int(VpnScreenActionLayer::Content::Connect));
    }

    // The busy button cancels: pressed during the internet check, the run ends there.
    void busyPressCancels()
    {
        // The slow probe keeps the internet check waiting for 400 ms, leaving time for the cancel
        // press.
        showScreen({_slowProbe.url().toString()});
        setState(std::make_shared<VpnDisconnected>());
        QTest::mouseClick(_screen->findChild<ActionButton *>(QStringLiteral("connectButton")), Qt::LeftButton);
        // Waits until the flow shows step 1 before pressing cancel.
        QTRY_COMPARE(actions()->progressText(), QStringLiteral("(1/3) Getting VPN configuration"));
        QTest::mouseClick(_screen->findChild<ActionButton *>(QStringLiteral("busyButton")), Qt::LeftButton);
        QTRY_VERIFY(std::dynamic_pointer_cast<VpnDisconnecting>(_bloc->state()));
        // Disconnecting must pass into disconnected, allowing up to 3 s for the slow probe and the
        // teardown.
        QTRY_VERIFY_WITH_TIMEOUT(std::dynamic_pointer_cast<VpnDisconnected>(_bloc->state()), 3000);
        // A cancelled run carries no error, so no dialog opens.
        QVERIFY(!_bloc->state()->hasExceptions());
        QVERIFY(!_host->window.findChild<FloatingErrorDialog *>());
        QCOMPARE(int(actions()->content()), int(VpnScreenActionLayer::Content::Connect));
    }

    void disconnectPressDisconnects()
    {
        showScreen();
        setState(std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), local(_now)));
        // The spy starts before the press so it catches both the disconnecting and the
        // disconnected state.
        QSignalSpy changes(_bloc.data(), &BlocBase::stateChanged);
        QTest::mouseClick(_screen->findChild<ActionButton *>(QStringLiteral("disconnectButton")), Qt::LeftButton);
        QTRY_VERIFY(std::dynamic_pointer_cast<VpnDisconnected>(_bloc->state()));
        QVERIFY(changes.count() >= 2); // disconnecting, then disconnected
        QCOMPARE(_bloc->connectionState(), VpnScreenBloc::ConnectionState::disconnected);
        QCOMPARE(int(actions()->content()), int(VpnScreenActionLayer::Content::Connect));
    }

    void illustrations()
    {
        // The poll would answer "down" in between the states this test sets.
        const UiTimings before = UiTimings::current();
        // An hour-long poll never fires during the test, and the scope guard restores the timings
        // even when a check returns early.
        UiTimings quiet = before;
        quiet.vpnStatusPoll = std::chrono::hours(1);
        UiTimings::setCurrent(quiet);
        auto restore = qScopeGuard([before] { UiTimings::setCurrent(before); });
        showScreen();
        // Waits for the 30 ms logo fade-in to finish.
        QTRY_COMPARE(decoration()->logoOpacity(), 1.0);
        QVERIFY(!decoration()->isIdlePresent()); // the initial state shows neither picture
        QVERIFY(!decoration()->isConnectedPresent());

        setState(std::make_shared<VpnDisconnected>());
        QVERIFY(decoration()->isIdlePresent());
        QTRY_COMPARE(decoration()->idleSlide()->progress(), 1.0);
        // A second disconnected state (the poll brings one every second) leaves it at rest.
        setState(std::make_shared<VpnDisconnected>());
        QVERIFY(!decoration()->idleSlide()->isRunning());
        QCOMPARE(decoration()->idleSlide()->progress(), 1.0);

        // Connecting: the idle picture leaves downwards.
        setState(VpnConnecting::configRequest(1));
        QVERIFY(decoration()->isIdlePresent());
        QVERIFY(!decoration()->idleSlide()->isHeadingForward());
        QTRY_COMPARE(decoration()->idleSlide()->progress(), 0.0);
        QVERIFY(decoration()->idleCentre().y() > _screen->height());

        // Connected: the other picture comes in from the right and floats.
        const auto connected = [this] {
            return std::make_shared<VpnConnected>(QStringLiteral("🚀"), QStringLiteral("fastestServer"), local(_now));
        };
        setState(connected());
        QVERIFY(!decoration()->isIdlePresent());
        QVERIFY(decoration()->isConnectedPresent());
        QVERIFY(decoration()->isFloating());
        QTRY_COMPARE(decoration()->connectedSlide()->progress(), 1.0);
        // The once-a-second connected updates never restart its slide.
        for (int i = 0; i < 3; ++i) {
            setState(connected());
            QVERIFY(!decoration()->connectedSlide()->isRunning());
            QCOMPARE(decoration()->connectedSlide()->progress(), 1.0);
        }
        // It moves on its circle.
        const QPointF a = decoration()->connectedCentre();
        test::spin(80ms);
        const QPointF b = decoration()->connectedCentre();
        QVERIFY(a != b);
        QVERIFY(QLineF(a, b).length() <= 2 * VpnScreenDecorationLayer::kFloatRadius + 0.5);

        // Disconnecting: it slides back and flies off to the left at the same time.
        setState(std::make_shared<VpnDisconnecting>());
        QVERIFY(decoration()->isConnectedPresent());
        QTRY_COMPARE(decoration()->flyOut()->progress(), 1.0);
        QVERIFY(decoration()->connectedCentre().x() < 0);
        // The next connected state brings it back at once, without the fly-out.
        setState(connected());
        // The fly-out is reset at once, while the connected slide runs back to 1.
        QCOMPARE(decoration()->flyOut()->progress(), 0.0);
        QTRY_COMPARE(decoration()->connectedSlide()->progress(), 1.0);

        // A failure shown over a connected state brings the idle picture back.
        setState(VpnExceptionStateFactory::fromVpnConnectionException(std::make_exception_ptr(VpnConnectionValidationError()),
                                                                      std::make_shared<VpnDisconnected>()));
        QVERIFY(!decoration()->isConnectedPresent());
        QVERIFY(!decoration()->isFloating());
        QTRY_COMPARE(decoration()->idleSlide()->progress(), 1.0);
    }

    // The screen's container goes with the screen; the service's stream loses its listener.
    void closingTheScreenClosesItsContainer()
    {
        // Counts the listeners before building the screen, since the engine is shared across
        // tests.
        const std::size_t listeners = _engine->vpnStateStream().listenerCount();
        showScreen();
        QCOMPARE(_engine->vpnStateStream().listenerCount(), listeners + 1);
        QPointer<ScriptedVpnBloc> bloc = _bloc;
        // Deleting the screen alone must destroy its container and drop its listener; cleanup then
        // resets the now empty host.
        delete _screen.data();
        QVERIFY(!bloc);
        QCOMPARE(_engine->vpnStateStream().listenerCount(), listeners);
    }
};

QTEST_MAIN(TestVpnScreen)
#include "tst_vpn_screen.moc"
