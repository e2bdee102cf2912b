#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <QTest>

#include "core/async/Launch.h"
#include "features/vpn/domain/errors/VpnErrors.h"
#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

const QByteArray outbound = "{\"type\":\"vless\",\"tag\":\"node\",\"server\":\"vpn.example.com\",\"server_port\":443}";
const QString secretLink = QStringLiteral("vless://0a1b2c3d-secret-link@vpn.example.com:443?security=tls#node");

QString statesText(const QList<State> &states)
{
    QStringList names;
    for (State s : states)
        names.append(toString(s));
    return names.join(QStringLiteral(", "));
}

class FakeInterfaces : public NetworkInterfaces
{
public:
    QStringList names;
    QStringList interfaceNames() const override { return names; }
};

QStringList *capturedLog = nullptr;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedLog)
        capturedLog->append(message);
}

// A service over scripted tools and a recording proxy, with its stream recorded.
struct Harness
{
    test::FakeToolDirectory tools;
    std::shared_ptr<test::RecordingSystemProxy> proxy = std::make_shared<test::RecordingSystemProxy>();
    std::shared_ptr<FakeInterfaces> interfaces = std::make_shared<FakeInterfaces>();
    std::shared_ptr<VpnConnectionService> service;
    QList<State> states;
    BroadcastStream<State>::Subscription subscription;

    explicit Harness(EngineDurations durations = test::shortDurations())
    {
        VpnConnectionService::Dependencies d;
        d.processes = std::make_shared<QtProcessRunner>();
        d.systemProxy = proxy;
        d.networkInterfaces = interfaces;
        d.coreSettings = {QStringLiteral("https://doh.example/"), {"1", "2", "3", "4", "5", "6"}, "c.example", "http://c.example/204", "0123456789abcdef"};
        d.toolDirectory = tools.query();
        d.coreListening = tools.listening();
        d.durations = durations;
        d.coreOutlivesService = false;
        service = std::make_shared<VpnConnectionService>(std::move(d));
        subscription = service->vpnStateStream().listen([this](const State &s) { states.append(s); });
        tools.setParserOutbound(outbound);
        tools.write(QStringLiteral("stats.txt"), "u 10\nd 20\ns 1\n");
    }
    ~Harness()
    {
        if (service->driver().isCoreRunning())
            test::await(service->driver().stopV2Ray());
    }
    int count(State s) const { return int(states.count(s)); }
};

} // namespace

class TestVpnConnectionService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textForms()
    {
        QCOMPARE(toString(State::cancelled), QStringLiteral("VpnConnectionState.cancelled"));
        QCOMPARE(toString(VpnConnectionStatus(VpnConnectionError {QStringLiteral("m")})), QStringLiteral("VpnConnectionError(m)"));
        QCOMPARE(VpnServerConnectionError().toString(), QStringLiteral("Failed to connect to VPN server"));
        QCOMPARE(VpnDisconnectionError().toString(), QStringLiteral("Failed to disconnect from VPN"));
    }

    // Values reach the listeners present when they were added, after the adding step, in order; values
    // added while nobody listens are lost.
    void stateStreamDelivery()
    {
        BroadcastStream<int> stream;
        stream.add(1); // nobody listens
        QList<int> first;
        QList<int> late;
        auto a = stream.listen([&first](const int &v) { first.append(v); });
        stream.add(2);
        stream.add(3);
        QVERIFY(first.isEmpty()); // not inside the step that added them
        auto b = stream.listen([&late](const int &v) { late.append(v); });
        test::spin(20ms);
        QCOMPARE(first, QList<int>({2, 3}));
        QVERIFY(late.isEmpty());
        a.cancel();
        stream.add(4);
        test::spin(20ms);
        QCOMPARE(first, QList<int>({2, 3}));
        QCOMPARE(late, QList<int>({4}));
    }

    // connected once from connect, then once per successful poll; isConnected waits for the first poll.
    void successfulAttempt()
    {
        Harness h;
        QVERIFY(test::await(h.service->initialize()));
        QVERIFY(h.service->isInitialized());
        QVERIFY(h.service->deviceType() == DeviceType::desktop);
        QVERIFY(test::await(h.service->connect(secretLink, QStringLiteral("VovorUri 🇩🇪"))));
        QVERIFY(!h.service->isConnected());
        QVERIFY(!h.service->isConnecting());
        QVERIFY(h.tools.read(QStringLiteral("config.json")).contains("\"tag\": \"node\""));
        QCOMPARE(h.proxy->applied, QStringList {QStringLiteral("socks://127.0.0.1:10315")});
        test::spin(10ms);
        QVERIFY2(h.states == QList<State> {State::connected}, qPrintable(statesText(h.states)));
        QTRY_VERIFY(h.count(State::connected) >= 3);
        QVERIFY(h.service->isConnected());
        QCOMPARE(h.count(State::disconnected), 0);
    }

    // A normal disconnect stops the driver and publishes "disconnected" three times.
    void disconnectWhenConnected()
    {
        Harness h;
        QVERIFY(test::await(h.service->connect(secretLink, QString())));
        QTRY_VERIFY(h.service->isConnected());
        h.states.clear();
        QVERIFY(test::await(h.service->disconnect()));
        QVERIFY(!h.service->driver().isCoreRunning());
        QVERIFY(!h.service->isConnected());
        test::spin(30ms);
        QCOMPARE(h.count(State::disconnected), 3);
        QCOMPARE(h.proxy->applied.last(), QString());
    }

    void disconnectWhenIdle()
    {
        Harness h;
        QVERIFY(test::await(h.service->disconnect()));
        test::spin(30ms);
        QVERIFY2(h.states == QList<State>({State::disconnected, State::disconnected, State::disconnected}), qPrintable(statesText(h.states)));
        QCOMPARE(h.proxy->applied, QStringList {QString()});
    }

    // disconnect during an attempt answers true at once; the attempt answers false; the stream says
    // disconnected, then cancelled. The core that comes up afterwards is not left running.
    void disconnectDuringAttempt()
    {
        Harness h;
        h.tools.write(QStringLiteral("parser.delay"), "0.4");
        bool done = false;
        bool result = true;
        vu::launch([](std::shared_ptr<VpnConnectionService> s, QString link, bool *out, bool *finished) -> QCoro::Task<void> {
            *out = co_await s->connect(link, QString());
            *finished = true;
        }(h.service, secretLink, &result, &done));
        test::spin(50ms);
        QVERIFY(h.service->isConnecting());
        QVERIFY(test::await(h.service->disconnect()));
        QTRY_VERIFY(done);
        QVERIFY(!result);
        test::spin(20ms);
        QVERIFY2(h.states == QList<State>({State::disconnected, State::cancelled}), qPrintable(statesText(h.states)));
        // The driver was not stopped on this path; the converter answers later and no core starts.
        QTRY_VERIFY(!h.tools.read(QStringLiteral("parser.args")).isEmpty());
        test::spin(600ms);
        QVERIFY(h.proxy->applied.isEmpty());
        QVERIFY(!h.service->driver().isCoreRunning());
        QVERIFY(!QFile::exists(h.tools.filePath(QStringLiteral("xray.args"))));
    }

    // Races around a core that is slow to come up (it listens 0.3 s after it starts).
    // A disconnect meanwhile: the attempt answers false and the core that comes up late is stopped, so the
    // proxy ends off.
    void disconnectWhileTheCoreComesUp()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.startdelay"), "0.3");
        bool done = false;
        bool result = true;
        vu::launch([](std::shared_ptr<VpnConnectionService> s, QString link, bool *out, bool *finished) -> QCoro::Task<void> {
            *out = co_await s->connect(link, QString());
            *finished = true;
        }(h.service, secretLink, &result, &done));
        QTRY_VERIFY(QFile::exists(h.tools.filePath(QStringLiteral("xray.args"))));
        QVERIFY(test::await(h.service->disconnect()));
        QTRY_VERIFY(done);
        QVERIFY(!result);
        QTRY_VERIFY(!h.service->driver().isCoreRunning());
        QTRY_VERIFY(!h.proxy->applied.isEmpty() && h.proxy->applied.last().isEmpty());
        test::spin(300ms);
        QVERIFY(h.proxy->applied.last().isEmpty());
        QVERIFY(!test::await(h.tools.listening()()));
    }

    // A second connect meanwhile takes the coming core over: it answers true, the first false, one core
    // runs and the proxy stays on.
    void secondConnectWhileTheCoreComesUp()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.startdelay"), "0.3");
        bool firstDone = false;
        bool firstResult = true;
        vu::launch([](std::shared_ptr<VpnConnectionService> s, QString link, bool *out, bool *finished) -> QCoro::Task<void> {
            *out = co_await s->connect(link, QString());
            *finished = true;
        }(h.service, secretLink, &firstResult, &firstDone));
        QTRY_VERIFY(QFile::exists(h.tools.filePath(QStringLiteral("xray.args"))));
        const qint64 pid = h.service->driver().coreProcessId();
        QVERIFY(test::await(h.service->connect(secretLink, QString())));
        QTRY_VERIFY(firstDone);
        QVERIFY(!firstResult);
        test::spin(200ms);
        QVERIFY(h.service->driver().isCoreRunning());
        QCOMPARE(h.service->driver().coreProcessId(), pid);
        QCOMPARE(h.proxy->applied.last(), V2rayDesktop::proxyAddress());
    }

    // A core that ends while coming up fails the attempt: false, disconnected, the proxy never touched.
    void coreEndingWhileComingUp()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), "exit");
        h.tools.write(QStringLiteral("xray.startdelay"), "0.2");
        QVERIFY(!test::await(h.service->connect(secretLink, QString())));
        test::spin(30ms);
        QVERIFY2(h.states == QList<State> {State::disconnected}, qPrintable(statesText(h.states)));
        QVERIFY(h.proxy->applied.isEmpty());
    }

    // The time limit wins over a slow attempt: log line, error then disconnected, and the stop's own
    // disconnected afterwards; the late success changes nothing.
    void timeLimitBeatsSlowAttempt()
    {
        EngineDurations d = test::shortDurations();
        d.connectionTimeLimit = 200ms;
        Harness h(d);
        h.tools.write(QStringLiteral("parser.delay"), "0.6");
        QStringList log;
        capturedLog = &log;
        QLoggingCategory::setFilterRules(QStringLiteral("vovoruri.*=true"));
        auto previous = qInstallMessageHandler(captureMessages);
        const bool result = test::await(h.service->connect(secretLink, QString()));
        qInstallMessageHandler(previous);
        capturedLog = nullptr;
        QVERIFY(!result);
        QVERIFY(!h.service->isConnecting());
        test::spin(30ms);
        QVERIFY2(h.states == QList<State>({State::error, State::disconnected, State::disconnected}), qPrintable(statesText(h.states)));
        QVERIFY(log.contains(QStringLiteral("VPN >>> Connection timed out after 0.2 seconds")));
        // The converter answers after the limit: no core starts, the proxy stays off.
        test::spin(700ms);
        QVERIFY(!h.service->driver().isCoreRunning());
        QCOMPARE(h.proxy->applied, QStringList {QString()});
    }

    // Success before the limit: the limit never fires.
    void successBeatsTheTimeLimit()
    {
        EngineDurations d = test::shortDurations();
        d.connectionTimeLimit = 800ms;
        d.statusStartDelay = 2000ms; // no poll meanwhile
        Harness h(d);
        h.tools.write(QStringLiteral("parser.delay"), "0.2");
        QVERIFY(test::await(h.service->connect(secretLink, QString())));
        test::spin(1000ms);
        QVERIFY2(h.states == QList<State> {State::connected}, qPrintable(statesText(h.states)));
    }

    // A new connect ends the attempt still under way: that one answers false.
    void newConnectEndsTheOldAttempt()
    {
        Harness h;
        h.tools.write(QStringLiteral("parser.delay"), "0.3");
        bool firstDone = false;
        bool firstResult = true;
        vu::launch([](std::shared_ptr<VpnConnectionService> s, QString link, bool *out, bool *finished) -> QCoro::Task<void> {
            *out = co_await s->connect(link, QString());
            *finished = true;
        }(h.service, secretLink, &firstResult, &firstDone));
        test::spin(50ms);
        QVERIFY(test::await(h.service->connect(secretLink, QString())));
        QVERIFY(firstDone);
        QVERIFY(!firstResult);
        QVERIFY(h.service->driver().isCoreRunning());
    }

    // A failing attempt: false, disconnected in the stream, and the link in no log line.
    void failedAttemptKeepsTheLinkOutOfTheLog()
    {
        Harness h;
        h.tools.write(QStringLiteral("parser.code"), "1");
        QStringList log;
        capturedLog = &log;
        QLoggingCategory::setFilterRules(QStringLiteral("vovoruri.*=true"));
        auto previous = qInstallMessageHandler(captureMessages);
        const bool failed = test::await(h.service->connect(secretLink, QString()));
        h.tools.setParserOutbound(outbound);
        const bool succeeded = test::await(h.service->connect(secretLink, QString()));
        QTRY_VERIFY(h.service->isConnected());
        test::await(h.service->disconnect());
        qInstallMessageHandler(previous);
        capturedLog = nullptr;
        QVERIFY(!failed);
        QVERIFY(succeeded);
        QVERIFY(h.states.first() == State::disconnected);
        QVERIFY(log.join(u'\n').contains(QStringLiteral("V2rayParserError: Error parsing the uri.")));
        QVERIFY(!log.isEmpty());
        for (const QString &line : log)
            QVERIFY2(!line.contains(QStringLiteral("secret-link")), qPrintable(line));
    }

    // The mend: the core dying under a connected service ends in "disconnected" and the proxy off.
    void coreDeathDisconnects()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), "die");
        h.tools.write(QStringLiteral("xray.delay"), "0.5");
        QVERIFY(test::await(h.service->connect(secretLink, QString())));
        QTRY_VERIFY(h.service->isConnected());
        QTRY_VERIFY(!h.service->isConnected());
        test::spin(20ms);
        QVERIFY(h.states.last() == State::disconnected);
        QCOMPARE(h.proxy->applied.last(), QString());
    }

    void otherVpnConnections_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("found");
        QTest::newRow("none") << QStringList {"lo", "eth0", "wlan0"} << false;
        QTest::newRow("ss") << QStringList {"lo", "sstap"} << true;
        QTest::newRow("vless") << QStringList {"my-vless-tun"} << true;
        QTest::newRow("case-sensitive") << QStringList {"SS0", "VLESS"} << false;
    }

    void otherVpnConnections()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, found);
        Harness h;
        h.interfaces->names = names;
        QCOMPARE(test::await(h.service->checkOtherVpnConnections()), found);
    }

    // A second call within the hold waits until the hold has passed since the first call's start, without
    // blocking the event loop.
    void connectUsecaseHoldsCallsApart()
    {
        Harness h;
        ConnectToVpnNewUsecase usecase(h.service, 800ms);
        const QMap<QString, QString> key {{"key", secretLink}, {"countryFlag", "🇩🇪"}};
        QElapsedTimer clock;
        clock.start();
        QVERIFY(test::await(usecase.call(QStringLiteral("VovorUri"), key)));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);
        QVERIFY(test::await(usecase.call(QStringLiteral("VovorUri"), key)));
        QVERIFY(clock.elapsed() > 800);
        QVERIFY(ticks >= 10); // the loop kept running while the call was held
        QCOMPARE(QString::fromUtf8(h.tools.read(QStringLiteral("parser.args"))), secretLink + u'\n');
    }

    void connectUsecaseFailures()
    {
        Harness h;
        ConnectToVpnNewUsecase usecase(h.service, 1ms);
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(usecase.call(QString(), {{"countryFlag", "x"}})));
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(usecase.call(QString(), {{"key", secretLink}})));
        h.tools.write(QStringLiteral("parser.code"), "1");
        try {
            test::await(usecase.call(QString(), {{"key", secretLink}, {"countryFlag", "x"}}));
            QFAIL("no failure");
        } catch (const VpnServerConnectionError &e) {
            QCOMPARE(e.toString(), QStringLiteral("Failed to connect to VPN server"));
        }
    }

    void otherUsecases()
    {
        Harness h;
        QVERIFY(test::await(InitializeVpnUsecase(h.service).call()));
        QVERIFY(h.service->isInitialized());
        GetVpnStatusUsecase status(h.service);
        QVERIFY(!test::await(status.cachedCall()));
        QVERIFY(test::await(h.service->connect(secretLink, QString())));
        QTRY_VERIFY(h.service->isConnected());
        QVERIFY(!test::await(status.cachedCall())); // the remembered answer
        QVERIFY(test::await(status.call()));
        QVERIFY(test::await(status.cachedCall()));
        QVERIFY(test::await(DisconnectFromVpnNewUsecase(h.service).call()));
        QVERIFY(!h.service->driver().isCoreRunning());
    }
};

QTEST_GUILESS_MAIN(TestVpnConnectionService)
#include "tst_vpn_connection_service.moc"
