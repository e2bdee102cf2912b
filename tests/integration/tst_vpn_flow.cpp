// The VPN screen's flow on real parts: the substitute account server (with its faults), the account client,
// loopback probe sites, the real converter, core stand-in and v2ray, a loopback v2ray server (the demo
// server script) and a test page behind it. Durations are short; the core's fixed ports allow one such test
// at a time.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "AccountServer.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/NetworkInterfaces.h"
#include "core/platform/QtProcessRunner.h"
#include "domain/SelectionRecords.h"
#include "domain/SubscriptionCachedData.h"
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"
#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"
#include "features/vpn/domain/usecases/GetConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "features/vpn/domain/usecases/SaveConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"
#include "support/DemoVpnServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/ConnectionTimeStorageService.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;

namespace {

const QString kEmail = QStringLiteral("anna@example.com");
constexpr auto kValidationLimit = 1500ms;

bool portAccepts(quint16 port)
{
    return test::DemoVpnServer::portAccepts(port);
}

// A state as the tests compare it: its name, and the error it carries ("VpnDisconnected[vpnError|...]").
QString describe(const std::shared_ptr<VpnScreenState> &state)
{
    QString text = vpnScreenStateName(state);
    for (const AppFeatureException &e : state->exceptions())
        text += QStringLiteral("[%1|%2]").arg(e.title(), e.message());
    return text;
}

// A probe site that answers after an optional delay.
struct ProbeSite
{
    test::LoopbackHttpServer server;
    ProbeSite()
    {
        QVERIFY(server.start());
        server.setResponse({200, "<html></html>", "text/html", {}});
    }
    QString url() const { return server.url().toString(); }
};

} // namespace

class TestVpnFlow : public QObject
{
    Q_OBJECT

private:
    test::DemoVpnServer _vpnServer;
    test::LoopbackHttpServer _page; // reached only through a tunnel that works
    std::unique_ptr<AccountServer> _server;
    QString _serverBase;
    ProbeSite _probe;

    // One run of the program: preferences, account client, engine, use cases.
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<QTemporaryDir> _tools;
    std::shared_ptr<JsonPreferencesStore> _preferences;
    std::shared_ptr<CachedSelectionDataStorageService> _cache;
    std::shared_ptr<AuthorisationDataStorageService> _authorisation;
    std::shared_ptr<VovorUriService> _account;
    std::shared_ptr<test::RecordingSystemProxy> _proxy;
    std::shared_ptr<VpnConnectionService> _engine;
    std::shared_ptr<ConnectionTimeStorageService> _times;
    std::shared_ptr<ConnectionValidationUsecase> _internet;
    std::shared_ptr<VpnConnectionValidationUsecase> _validation;
    QStringList _probeUrls;
    EngineDurations _engineDurations;
    std::unique_ptr<VpnScreenBloc> _bloc;
    QStringList _states;
    std::shared_ptr<VpnConnected> _firstConnected; // the run's own connected state

    Json admin(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    void fault(const char *endpoint, Json settings)
    {
        settings["endpoint"] = endpoint;
        admin("POST", "/_admin/faults", settings);
    }
    // The key requests the account server received, as their JSON bodies.
    QList<Json> keyRequests()
    {
        QList<Json> found;
        for (const Json &entry : admin("GET", "/_admin/requests")) {
            const std::string path = entry["path"].get<std::string>();
            if (path == "/app/config/ensure" || path == "/app/config")
                found.append(Json::parse(entry["body"].get<std::string>()));
        }
        return found;
    }
    QList<int> counters()
    {
        QList<int> sent;
        for (const Json &body : keyRequests())
            sent.append(body["counter"].get<int>());
        return sent;
    }

    // The companion executables seen from a directory of our own; `slowFirstConverter` makes the first
    // conversion of the run take a second.
    void makeToolDirectory(bool slowFirstConverter)
    {
        _tools = std::make_unique<QTemporaryDir>();
        for (const char *name : {"xray", "v2ray-stats-reader"})
            QFile::link(QStringLiteral(VOVORURI_BIN_DIR "/") + QLatin1String(name), _tools->filePath(QLatin1String(name)));
        if (!slowFirstConverter) {
            QFile::link(QStringLiteral(VOVORURI_BIN_DIR "/parser"), _tools->filePath(QStringLiteral("parser")));
            return;
        }
        QFile script(_tools->filePath(QStringLiteral("parser")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "if [ -f \"$d/slow\" ]; then rm -f \"$d/slow\"; sleep 1; fi\n"
                     "exec '" VOVORURI_BIN_DIR "/parser' \"$@\"\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile slow(_tools->filePath(QStringLiteral("slow")));
        QVERIFY(slow.open(QIODevice::WriteOnly));
    }

    void startEngine()
    {
        VpnConnectionService::Dependencies engine;
        engine.processes = std::make_shared<QtProcessRunner>();
        _proxy = std::make_shared<test::RecordingSystemProxy>();
        engine.systemProxy = _proxy;
        engine.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
        engine.coreSettings = CoreConfigSettings::fromSettings(AppSettings::load({}));
        const QString path = _tools->path();
        engine.toolDirectory = [path] { return std::optional<QString>(path); };
        engine.durations = _engineDurations;
        engine.coreOutlivesService = false;
        _engine = std::make_shared<VpnConnectionService>(std::move(engine));
    }

    // A new run of the program over the stored preferences: the account client restores the session.
    void startAccountClient()
    {
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_home->filePath(QStringLiteral("keys/refresh-token.key"))));
        _preferences = std::make_shared<JsonPreferencesStore>(_home->filePath(QStringLiteral("preferences.json")));
        test::await(_preferences->load());
        _cache = std::make_shared<CachedSelectionDataStorageService>(_preferences);
        _authorisation = std::make_shared<AuthorisationDataStorageService>(_preferences, protection);
        AccountDurations durations;
        durations.requestLimit = 3s;
        _account = std::make_shared<VovorUriService>(_authorisation, _cache, _serverBase, durations);
        test::await(_account->initializeAuthData());
        _times = std::make_shared<ConnectionTimeStorageService>(_preferences);
        _internet = std::make_shared<ConnectionValidationUsecase>(std::make_shared<InternetValidationService>(2s), _probeUrls);
        VpnValidationDurations validation;
        validation.overallLimit = kValidationLimit;
        validation.retryInterval = 50ms;
        _validation = std::make_shared<VpnConnectionValidationUsecase>(_account, _page.url(QStringLiteral("/generate_204")).toString(),
                                                                       validation);
    }

    void signIn()
    {
        test::await(_account->requestEmailCode(kEmail));
        const Json code = admin("GET", "/_test/email-code?email=anna%40example.com");
        test::await(_account->loginWithCode(QString::fromStdString(code["code"].get<std::string>())));
    }

    void startBloc(bool initialize = true)
    {
        VpnScreenBloc::Dependencies d;
        d.connectToVpn = std::make_shared<ConnectToVpnNewUsecase>(_engine, 50ms);
        d.disconnectFromVpn = std::make_shared<DisconnectFromVpnNewUsecase>(_engine);
        d.getVpnStatus = std::make_shared<GetVpnStatusUsecase>(_engine);
        d.initializeVpn = std::make_shared<InitializeVpnUsecase>(_engine);
        d.connectionValidation = _internet;
        d.vpnConnectionValidation = _validation;
        d.getVpnKey = std::make_shared<GetVpnKeyUsecase>(_account);
        d.getSelectedRegion = std::make_shared<GetSelectedRegionUsecase>(_account);
        auto times = _times;
        d.getConnectionTime = [times] { return std::make_shared<GetConnectionTimeUsecase>(times); };
        d.saveConnectionTime = [times] { return std::make_shared<SaveConnectionTimeUsecase>(times); };
        d.connectionService = _engine;
        VpnScreenBloc::Durations durations;
        durations.teardownPause = 20ms;
        durations.lastFailurePause = 30ms;
        durations.synchronization = 300ms;
        _states.clear();
        _bloc = VpnScreenBloc::create<VpnScreenBloc>(d, durations);
        _firstConnected.reset();
        _bloc->listen(nullptr, [this](const std::shared_ptr<VpnScreenState> &state) {
            _states.append(describe(state));
            if (auto connected = std::dynamic_pointer_cast<VpnConnected>(state); connected && !_firstConnected)
                _firstConnected = connected;
        });
        if (initialize) {
            _bloc->addNew<VpnInitializeEvent>();
            QTRY_COMPARE(_states.value(0), QStringLiteral("VpnDisconnected"));
            _states.clear();
        }
    }

    void connectPressed() { _bloc->addNew<ConnectVpnEvent>(QStringLiteral("VovorUri")); }
    bool reached(const QString &state) const { return _states.contains(state); }
    bool settled() const
    {
        return !_states.isEmpty()
            && (_states.last() == QLatin1String("VpnConnected") || _states.last().startsWith(QLatin1String("VpnDisconnected")));
    }
    // Stored region choice and cached catalogue, as a user who picked `regionId` in an earlier run left them.
    void storeRegionChoice(const QString &regionId)
    {
        ProtocolRegionData regions = ProtocolRegionData::createDefault().copyWithRegion(VpnProtocol::vless, regionId);
        test::await(_cache->saveProtocolRegionData(regions));
        SubscriptionCachedData cached {QStringLiteral("sub-vpn-2030"), QStringLiteral("VPN Upper"), QStringLiteral("2030-01-01T00:00:00Z"),
                                       {Json {{"id", "nl"}, {"name", "Netherlands"}, {"emoji", "🇳🇱"}},
                                        Json {{"id", "de"}, {"name", "Germany"}, {"emoji", "🇩🇪"}}}};
        test::await(_cache->saveSubscriptionCachedData(cached));
    }
    bool coreRunning() const { return _engine->driver().isCoreRunning() || portAccepts(10315); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty(), "v2ray is missing: run bash scripts/setup.sh");
        QVERIFY2(!portAccepts(10315), "port 10315 is taken: is a client connected on this machine?");
        QByteArray output;
        QVERIFY2(_vpnServer.start(&output), output.constData());
        QVERIFY(_page.start());
        _page.setResponse({204, {}, "text/plain", {}});

        // Keys: VLESS through the server; Germany's server is down; Trojan's link is one the stand-in refuses.
        Json fixture = AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json"));
        fixture["keys"]["vless"]["fastest"] = _vpnServer.vlessLink().toStdString();
        fixture["keys"]["vless"]["nl"] = _vpnServer.vlessLink().toStdString();
        fixture["keys"]["vless"]["de"] = _vpnServer.vlessLink(_vpnServer.downPort()).toStdString();
        fixture["keys"]["trojan"]["fastest"]
            = "vless://5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10@localhost:1?security=reality&pbk=cHVibGljLWtleQ&sid=01&fp=chrome#R";
        _server = std::make_unique<AccountServer>(fixture);
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _serverBase = QStringLiteral("http://127.0.0.1:%1").arg(port);
        _probeUrls = {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/"), _probe.url()};

        _engineDurations = test::shortDurations();
        _engineDurations.statusStartDelay = 100ms;
        _engineDurations.statusPollPeriod = 200ms;
        _engineDurations.connectionTimeLimit = 5s;
        _engineDurations.probeHeaderLimit = 2s;
    }

    void cleanupTestCase() { _vpnServer.stop(); }

    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        _probe.server.setDelay(0ms);
        _probeUrls = {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/"), _probe.url()};
        admin("DELETE", "/_admin/faults");
        admin("DELETE", "/_admin/requests");
        makeToolDirectory(false);
        startEngine();
        startAccountClient();
        signIn();
        admin("DELETE", "/_admin/requests");
    }

    void cleanup()
    {
        _bloc.reset();
        if (_engine && _engine->driver().isCoreRunning())
            test::await(_engine->driver().stopV2Ray());
        _engine.reset();
        QTRY_VERIFY(!portAccepts(10315));
        // A status poll still under way finishes (its reader answers at once without a core).
        test::spin(300ms);
    }

    void productionDurations()
    {
        const VpnScreenBloc::Durations flow = VpnScreenBloc::Durations::production();
        QCOMPARE(flow.teardownPause, 100ms);
        QCOMPARE(flow.lastFailurePause, 200ms);
        QCOMPARE(flow.synchronization, 2000ms);
        QCOMPARE(VpnValidationDurations::production().overallLimit, 6000ms);
    }

    void pipeline_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QList<int>>("counters");

        const QString cr = QStringLiteral("VpnConfigurationRequest(%1/3)");
        const QString sc = QStringLiteral("VpnServerConnection(%1/3)");
        const QString cv = QStringLiteral("VpnConnectionValidation(%1/3)");
        QTest::newRow("first attempt connects") << QString()
                                                << QStringList {cr.arg(1), cr.arg(1), sc.arg(1), cv.arg(1), "VpnConnected"}
                                                << QList<int> {1};
        QTest::newRow("key 500 once, then attempt 2 connects")
            << "key 500 once" << QStringList {cr.arg(1), cr.arg(1), cr.arg(2), sc.arg(2), cv.arg(2), "VpnConnected"}
            << QList<int> {1, 2};
        QTest::newRow("three key 400s")
            << "key 400" << QStringList {cr.arg(1), cr.arg(1), cr.arg(2), cr.arg(3), "VpnDisconnected[vpnError|noActiveSubsribtions]"}
            << QList<int> {1, 2, 3};
        QTest::newRow("a link the stand-in refuses")
            << "trojan"
            << QStringList {cr.arg(1), cr.arg(1), sc.arg(1), cr.arg(2), sc.arg(2), cr.arg(3), sc.arg(3),
                            "VpnDisconnected[vpnError|vpnServerConnectionError]"}
            << QList<int> {1, 2, 3};
        // The core starts, but nothing comes back through it: no longer reported as connected.
        QTest::newRow("a tunnel whose server is down")
            << "region de"
            << QStringList {cr.arg(1), cr.arg(1), sc.arg(1), cv.arg(1), cr.arg(2), sc.arg(2), cv.arg(2), cr.arg(3), sc.arg(3),
                            cv.arg(3), "VpnDisconnected[vpnError|vpnConnectionValidationError]"}
            << QList<int> {1, 2, 3};
        QTest::newRow("no probe reachable")
            << "no internet"
            << QStringList {cr.arg(1), "VpnDisconnected[noInternetConnectionError|noInternetConnectionMessageFirstScreen]"}
            << QList<int> {};
        // Attempt 1 runs out of time in the service: retried like any other failure.
        QTest::newRow("time-out in attempt 1")
            << "slow first converter" << QStringList {cr.arg(1), cr.arg(1), sc.arg(1), cr.arg(2), sc.arg(2), cv.arg(2), "VpnConnected"}
            << QList<int> {1, 2};
    }

    void pipeline()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, states);
        QFETCH(QList<int>, counters);
        if (setup == QLatin1String("key 500 once"))
            fault("POST /app/config/ensure", {{"status", 500}, {"times", 1}});
        else if (setup == QLatin1String("key 400"))
            fault("POST /app/config/ensure", {{"status", 400}});
        else if (setup == QLatin1String("trojan"))
            test::await(_account->setSelectedProtocol(VpnProtocol::trojan));
        else if (setup == QLatin1String("region de"))
            storeRegionChoice(QStringLiteral("de"));
        else if (setup == QLatin1String("no internet"))
            _internet = std::make_shared<ConnectionValidationUsecase>(
                std::make_shared<InternetValidationService>(2s),
                QStringList {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/")});
        else if (setup == QLatin1String("slow first converter")) {
            _engineDurations.connectionTimeLimit = 600ms;
            makeToolDirectory(true);
            startEngine();
            _engineDurations.connectionTimeLimit = 5s;
        }

        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        test::spin(300ms); // nothing but connected updates may follow the end of the run
        QCOMPARE(_states.mid(0, states.size()), states);
        const bool connected = states.last() == QLatin1String("VpnConnected");
        if (connected) {
            // The driver's polls reach the screen as connected updates from here on.
            for (const QString &later : _states.mid(states.size()))
                QCOMPARE(later, QStringLiteral("VpnConnected"));
        } else {
            QCOMPARE(_states.size(), states.size());
        }
        QCOMPARE(this->counters(), counters);
        QCOMPARE(_bloc->connectionState(),
                 connected ? VpnScreenBloc::ConnectionState::connected : VpnScreenBloc::ConnectionState::error);
        QVERIFY(!_bloc->isRunning());
        QVERIFY(_bloc->isPipelineIdle());
        QCOMPARE(coreRunning(), connected);
        if (connected) {
            QVERIFY(_times->getConnectionTime().has_value());
            QCOMPARE(_proxy->applied.last(), QStringLiteral("socks://127.0.0.1:10315"));
            const qsizetype before = _states.size();
            QTRY_VERIFY(_states.size() > before + 1);
            QCOMPARE(_states.last(), QStringLiteral("VpnConnected"));
        } else if (!_proxy->applied.isEmpty()) {
            QCOMPARE(_proxy->applied.last(), QString());
        }
    }

    // A cancel during the internet check is kept: the run ends before any key is asked for.
    void cancelDuringInternetCheck()
    {
        _probe.server.setDelay(300ms);
        startBloc();
        connectPressed();
        QTRY_COMPARE(_states.value(0), QStringLiteral("VpnConfigurationRequest(1/3)"));
        _bloc->addNew<CancelConnectionEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000);
        test::spin(200ms);
        QCOMPARE(_states, (QStringList {"VpnConfigurationRequest(1/3)", "VpnDisconnecting", "VpnDisconnected"}));
        QVERIFY(keyRequests().isEmpty());
        QVERIFY(!_bloc->isRunning());

        // The next press runs normally: the cancel does not turn its first probe into "no internet".
        _probe.server.setDelay(0ms);
        _states.clear();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(_states.last(), QStringLiteral("VpnConnected"));
    }

    // A second press during the internet check starts no second run.
    void secondConnectDuringInternetCheck()
    {
        const qsizetype probesBefore = _probe.server.requests().size();
        _probe.server.setDelay(300ms);
        startBloc();
        connectPressed();
        QTRY_COMPARE(_states.value(0), QStringLiteral("VpnConfigurationRequest(1/3)"));
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        test::spin(500ms);
        QCOMPARE(_states.mid(0, 5), (QStringList {"VpnConfigurationRequest(1/3)", "VpnConfigurationRequest(1/3)",
                                                  "VpnServerConnection(1/3)", "VpnConnectionValidation(1/3)", "VpnConnected"}));
        QCOMPARE(counters(), QList<int> {1});
        QCOMPARE(_probe.server.requests().size(), probesBefore + 1); // one internet check
    }

    void cancelDuringKeyRequest()
    {
        fault("POST /app/config/ensure", {{"delayMs", 400}, {"times", 1}});
        startBloc();
        connectPressed();
        QTRY_VERIFY(!keyRequests().isEmpty());
        _bloc->addNew<CancelConnectionEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000);
        test::spin(600ms); // the key arrives meanwhile; nothing is started with it
        QCOMPARE(_states.mid(0, 3), (QStringList {"VpnConfigurationRequest(1/3)", "VpnConfigurationRequest(1/3)", "VpnDisconnecting"}));
        for (const QString &state : _states.mid(3))
            QCOMPARE(state, QStringLiteral("VpnDisconnected"));
        QCOMPARE(counters(), QList<int> {1});
        QVERIFY(!coreRunning());
        QVERIFY(!_proxy->applied.contains(QStringLiteral("socks://127.0.0.1:10315")));
    }

    // A cancel during the last attempt's key request, which then fails: the run ends as cancelled, with no
    // failure shown for an attempt the user gave up.
    void cancelBeforeTheLastFailure()
    {
        fault("POST /app/config/ensure", {{"status", 500}, {"delayMs", 300}});
        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(reached(QStringLiteral("VpnConfigurationRequest(3/3)")), 10000);
        _bloc->addNew<CancelConnectionEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(counters() == QList<int>({1, 2, 3}), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000);
        test::spin(400ms); // the failed key answer and the pause before a last failure have passed
        const QStringList after = _states.mid(_states.lastIndexOf(QStringLiteral("VpnConfigurationRequest(3/3)")) + 1);
        QVERIFY(!after.isEmpty());
        QCOMPARE(after.first(), QStringLiteral("VpnDisconnecting"));
        for (const QString &state : after.mid(1))
            QCOMPARE(state, QStringLiteral("VpnDisconnected"));
    }

    // A cancel while the tunnel is being started (here: while the converter works): the run stops and
    // shows nothing further.
    void cancelDuringTunnelStart()
    {
        makeToolDirectory(true);
        startEngine();
        startBloc();
        connectPressed();
        QTRY_VERIFY(reached(QStringLiteral("VpnServerConnection(1/3)")));
        _bloc->addNew<CancelConnectionEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000);
        test::spin(1500ms); // the converter answers meanwhile
        const QStringList after = _states.mid(_states.indexOf(QStringLiteral("VpnServerConnection(1/3)")) + 1);
        // Disconnecting, then disconnected (again for the service's own reports of the cancel).
        QVERIFY(after.size() >= 2);
        QCOMPARE(after.first(), QStringLiteral("VpnDisconnecting"));
        for (const QString &state : after.mid(1))
            QCOMPARE(state, QStringLiteral("VpnDisconnected"));
        QCOMPARE(counters(), QList<int> {1});
        QVERIFY(!_bloc->isRunning());
        // The converter's late answer starts nothing: its attempt has ended.
        QVERIFY(!coreRunning());
        QVERIFY(!_proxy->applied.contains(QStringLiteral("socks://127.0.0.1:10315")));
    }

    // A cancel while the tunnel is being checked ends the run quietly: the stopped check is no failed
    // attempt, so no second attempt and no error follow; the next connect is checked afresh and succeeds.
    void cancelDuringValidation()
    {
        _page.setDelay(400ms);
        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(reached(QStringLiteral("VpnConnectionValidation(1/3)")), 5000);
        _bloc->addNew<CancelConnectionEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(settled() && !_bloc->isRunning(), 5000);
        test::spin(100ms); // longer than the pause before a last failure is shown
        const QStringList after = _states.mid(_states.indexOf(QStringLiteral("VpnConnectionValidation(1/3)")) + 1);
        QVERIFY(!after.isEmpty());
        QCOMPARE(after.first(), QStringLiteral("VpnDisconnecting"));
        for (const QString &state : after.mid(1))
            QCOMPARE(state, QStringLiteral("VpnDisconnected"));
        QCOMPARE(counters(), QList<int> {1});
        QTRY_VERIFY(!coreRunning());

        _page.setDelay(0ms);
        _states.clear();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(_states.last(), QStringLiteral("VpnConnected"));
        QCOMPARE(_states.filter(QStringLiteral("(2/3)")), QStringList());
    }

    // A tap on the logo during an attempt changes nothing: the run's own checks decide.
    void logoTapWhileConnecting()
    {
        startBloc();
        connectPressed();
        QTRY_VERIFY(reached(QStringLiteral("VpnServerConnection(1/3)")));
        _bloc->addNew<VpnConnectionStatusCheckEvent>();
        QTRY_VERIFY(reached(QStringLiteral("VpnConnectionValidation(1/3)")));
        _bloc->addNew<VpnConnectionStatusCheckEvent>();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(_states.mid(0, 5), (QStringList {"VpnConfigurationRequest(1/3)", "VpnConfigurationRequest(1/3)",
                                                  "VpnServerConnection(1/3)", "VpnConnectionValidation(1/3)", "VpnConnected"}));
        QVERIFY(coreRunning());
    }

    void synchronization_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("the tunnel stays up") << false << QStringList {"VpnConnectionSynchronization", "VpnConnected"};
        QTest::newRow("the tunnel drops meanwhile") << true << QStringList {"VpnConnectionSynchronization", "VpnDisconnected"};
    }

    // The screen is built while a tunnel is up: it holds back for the synchronization, and a tunnel that
    // goes down meanwhile ends it at once.
    void synchronization()
    {
        QFETCH(bool, drop);
        QFETCH(QStringList, states);
        QVERIFY(test::await(_engine->connect(_vpnServer.vlessLink(), QString())));
        QTRY_VERIFY_WITH_TIMEOUT(_engine->isConnected(), 5000);
        startBloc(false);
        _bloc->addNew<VpnInitializeEvent>();
        QTRY_COMPARE(_states.value(0), QStringLiteral("VpnConnectionSynchronization"));
        if (drop)
            test::await(_engine->disconnect());
        test::spin(450ms);
        QCOMPARE(_states.mid(0, 2), states);
        QCOMPARE(_bloc->isSynchronizing(), false);
        if (!drop) {
            QCOMPARE(_bloc->connectionState(), VpnScreenBloc::ConnectionState::connected);
        } else {
            test::spin(200ms);
            QVERIFY(!_states.contains(QStringLiteral("VpnConnected")));
        }
    }

    // A new run of the program that has not loaded the catalogue keeps the stored country at its first connect.
    void storedCountrySurvivesTheFirstConnectOfARun()
    {
        storeRegionChoice(QStringLiteral("nl"));
        startAccountClient(); // a restart: the catalogue in memory is empty
        QVERIFY(_account->getRegionsForCurrentProtocol().isEmpty());
        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(_states.last(), QStringLiteral("VpnConnected"));
        QCOMPARE(QString::fromStdString(keyRequests().value(0)["country"].get<std::string>()), QStringLiteral("nl"));
        QCOMPARE(_account->getLastSelectedCountryForProtocol(VpnProtocol::vless), std::optional<QString>(QStringLiteral("nl")));
        const auto connected = std::dynamic_pointer_cast<VpnConnected>(_bloc->state());
        QVERIFY(connected);
        QCOMPARE(connected->emoji, QStringLiteral("🇳🇱"));
        QCOMPARE(connected->regionName, QStringLiteral("Netherlands"));
    }

    void closingTheScreenDuringARunLeavesNoCore_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("core start") << "VpnServerConnection(1/3)";
        QTest::newRow("validation") << "VpnConnectionValidation(1/3)";
    }

    // Sign-out or a new session closes the screen: a tunnel the run started is torn down, the proxy is off.
    void closingTheScreenDuringARunLeavesNoCore()
    {
        QFETCH(QString, stage);
        _page.setDelay(200ms);
        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(reached(stage), 5000);
        _bloc->close();
        // The run goes on to its next check, then tears the tunnel it started down.
        QTRY_VERIFY_WITH_TIMEOUT(_proxy->applied.contains(QStringLiteral("socks://127.0.0.1:10315"))
                                     && _proxy->applied.last().isEmpty(),
                                 10000);
        QTRY_VERIFY2(!_engine->driver().isCoreRunning(), "the driver still holds a core");
        QTRY_VERIFY2(!portAccepts(10315), "the core's port still accepts");
        _page.setDelay(0ms);
    }

    // A connection time that cannot be stored does not undo a tunnel that works: connected, without a time.
    void connectedWithoutATimeWhenItCannotBeStored()
    {
        auto store = std::make_shared<JsonPreferencesStore>(_home->filePath(QStringLiteral("times.json")));
        test::await(store->load());
        QVERIFY(QDir(_home->path()).mkpath(QStringLiteral("times.json"))); // every write now fails
        _times = std::make_shared<ConnectionTimeStorageService>(store);
        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(_states.last(), QStringLiteral("VpnConnected"));
        QVERIFY(_firstConnected);
        QVERIFY(!_firstConnected->connectionTime.has_value());
        QCOMPARE(_bloc->connectionState(), VpnScreenBloc::ConnectionState::connected);
        QVERIFY(coreRunning());
        QCOMPARE(_proxy->applied.last(), QStringLiteral("socks://127.0.0.1:10315"));
    }

    // Disconnect after connecting: down, and the proxy off.
    void disconnectAfterConnecting()
    {
        startBloc();
        connectPressed();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(_states.last(), QStringLiteral("VpnConnected"));
        _states.clear();
        _bloc->addNew<DisconnectVpnEvent>();
        QTRY_VERIFY(!_states.isEmpty() && _states.last() == QLatin1String("VpnDisconnected"));
        const qsizetype disconnecting = _states.indexOf(QStringLiteral("VpnDisconnecting"));
        QVERIFY(disconnecting >= 0);
        for (const QString &state : _states.mid(disconnecting + 1))
            QCOMPARE(state, QStringLiteral("VpnDisconnected"));
        QVERIFY(!_engine->driver().isCoreRunning());
        QTRY_VERIFY(!portAccepts(10315));
        QCOMPARE(_proxy->applied.last(), QString());
        QCOMPARE(_bloc->connectionState(), VpnScreenBloc::ConnectionState::disconnected);
    }

    // The tunnel check itself, through a real tunnel and without one.
    void tunnelValidation_data()
    {
        QTest::addColumn<QString>("tunnel");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("answer");
        QTest::newRow("page answers") << "up" << "204" << true;
        QTest::newRow("page fails twice, then answers") << "up" << "503 503 204" << true;
        QTest::newRow("page answers only errors") << "up" << "404" << false;
        QTest::newRow("server down") << "server down" << "204" << false;
        QTest::newRow("no core") << "none" << "204" << false;
    }

    void tunnelValidation()
    {
        QFETCH(QString, tunnel);
        QFETCH(QString, page);
        QFETCH(bool, answer);
        if (tunnel != QLatin1String("none")) {
            const QString link = _vpnServer.vlessLink(tunnel == QLatin1String("up") ? _vpnServer.firstPort() : _vpnServer.downPort());
            QVERIFY(test::await(_engine->connect(link, QString())));
        }
        const QStringList statuses = page.split(u' ');
        auto served = std::make_shared<int>(0);
        _page.setHandler([statuses, served](const test::LoopbackHttpServer::Request &) {
            const int status = statuses.value(std::min(*served, int(statuses.size()) - 1)).toInt();
            ++*served;
            return test::LoopbackHttpServer::Response {status, {}, "text/plain", {}};
        });
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(test::await(_validation->call()), answer);
        // Never longer than its limit (a request under way is cut at the limit).
        QVERIFY2(timer.elapsed() < kValidationLimit.count() + 700, qPrintable(QString::number(timer.elapsed())));
        if (answer)
            QCOMPARE(*served, int(statuses.size()));
        else if (tunnel != QLatin1String("up"))
            QCOMPARE(*served, 0);
        else
            QVERIFY(*served > 2); // asked again until the limit
        _page.setHandler({});
        _page.setResponse({204, {}, "text/plain", {}});
    }

    // A cancel ends a validation under way at once; the next one runs normally.
    void tunnelValidationHonoursTheCancel()
    {
        QVERIFY(test::await(_engine->connect(_vpnServer.vlessLink(), QString())));
        _page.setNeverAnswer(true);
        QElapsedTimer timer;
        timer.start();
        QTimer::singleShot(150ms, this, [this] { _validation->dispose(); });
        QCOMPARE(test::await(_validation->call()), false);
        QVERIFY(timer.elapsed() < kValidationLimit.count() / 2);
        _page.setNeverAnswer(false);
        QCOMPARE(test::await(_validation->call()), true);
    }
};

QTEST_GUILESS_MAIN(TestVpnFlow)
#include "tst_vpn_flow.moc"
