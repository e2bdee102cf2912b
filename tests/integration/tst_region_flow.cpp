// The region screen's state container with its real use cases: the account service against the substitute
// account server (with its fault injection), real preferences files, and a tunnel that is scripted or the
// real connection service over stand-in tools.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include "AccountServer.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/NetworkInterfaces.h"
#include "domain/JsonText.h"
#include "features/region/domain/errors/RegionErrors.h"
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "features/region/domain/usecases/SelectRegionUsecase.h"
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"
#include "features/region/presentation/bloc/RegionScreenBloc.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

// The server's delay for "slow load" and the stop time for "slow tunnel"; the "settle" step waits
// this plus 300 ms (700 ms) so a delayed answer has arrived.
constexpr auto kSlow = 400ms;

// A tunnel whose answers the test sets: running or not, how long it takes to stop and what it answers.
struct ScriptedTunnel
{
    // What isRunning reports; a successful stop sets it to false.
    bool running = false;
    // What stop answers; when false, running stays true.
    bool stopAnswer = true;
    std::chrono::milliseconds stopTime {0};
    // Counts stop calls; flows expects exactly one for the "slow tunnel" and "stuck tunnel" rows.
    int stops = 0;

    // The lambdas capture this, so the Tunnel reads and changes this very struct; init() resets it
    // by assignment, which keeps the same object and so keeps the captures valid.
    SelectRegionUsecase::Tunnel tunnel()
    {
        SelectRegionUsecase::Tunnel t;
        t.isRunning = [this] { return running; };
        t.stop = [this]() -> QCoro::Task<bool> {
            ++stops;
            // The delay is read when stop is called, before the coroutine suspends.
            const std::chrono::milliseconds wait = stopTime;
            co_await QCoro::sleepFor(wait);
            if (stopAnswer)
                running = false;
            co_return stopAnswer;
        };
        return t;
    }
};

Json country(const char *id, const char *name, const char *emoji)
{
    return Json {{"id", id}, {"name", name}, {"emoji", emoji}};
}

} // namespace

class TestRegionFlow : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole run; init() deletes the preferences file, or a directory left in
    // its place, before each test.
    QTemporaryDir _dir;
    std::unique_ptr<AccountServer> _server;
    QString _base;
    std::shared_ptr<JsonPreferencesStore> _preferences;
    // Shared by the account service and cacheCatalogue, so what the test caches is what the
    // account service reads.
    std::shared_ptr<CachedSelectionDataStorageService> _cache;
    std::shared_ptr<VovorUriService> _account;
    ScriptedTunnel _tunnel;
    std::unique_ptr<RegionScreenBloc> _bloc;
    QStringList _states;

    Json admin(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    void fault(const char *endpoint, Json members)
    {
        members["endpoint"] = endpoint;
        admin("POST", "/_admin/faults", members);
    }
    void signIn(const QString &email)
    {
        test::await(_account->requestEmailCode(email));
        const QByteArray target = "/_test/email-code?email=" + QUrl::toPercentEncoding(email);
        const Json code = admin("GET", target);
        test::await(_account->loginWithCode(QString::fromStdString(code["code"].get<std::string>())));
    }
    // Writes a subscription record with a fixed plan and the given countries, like a catalogue
    // saved in an earlier run.
    void cacheCatalogue(const QList<Json> &countries)
    {
        SubscriptionCachedData record;
        record.lastSelectedSubscriptionPlanId = QStringLiteral("sub-pro-2031");
        record.lastSelectedSubscriptionPlanName = QStringLiteral("Classic Pro");
        record.lastSelectedSubscriptionExpiryDate = QStringLiteral("2031-01-01T00:00:00Z");
        record.availableCountries = countries;
        test::await(_cache->saveSubscriptionCachedData(record));
    }
    // From now on every write of the preferences file fails: a directory stands where the file goes.
    void breakPreferencesFile()
    {
        const QString path = _dir.filePath(QStringLiteral("preferences.json"));
        // The file must already exist for this check; earlier writes, such as cacheCatalogue,
        // create it.
        QVERIFY(QFile::remove(path));
        // mkpath creates both the directory named like the file and a subfolder inside it.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/blocked")));
    }
    QString storedRegions() const
    {
        const auto stored = _preferences->getString(QStringLiteral("cached_protocol_regions"));
        // The raw stored JSON text, compared exactly in flows, or "none" when the key is absent.
        return stored.value_or(QStringLiteral("none"));
    }

    RegionScreenBloc &open(SelectRegionUsecase::Tunnel tunnel)
    {
        RegionScreenBloc::Dependencies dependencies;
        dependencies.loadAvailableRegions = std::make_shared<LoadAvailableRegionsUsecase>(_account);
        dependencies.selectRegion = std::make_shared<SelectRegionUsecase>(_account, std::move(tunnel));
        dependencies.selectVpnProtocol = std::make_shared<SelectVpnProtocolUsecase>(_account);
        dependencies.getLastSelectedCountryId = std::make_shared<GetLastSelectedCountryIdUsecase>(_account);
        _bloc = std::make_unique<RegionScreenBloc>(dependencies);
        // The starting state is recorded before listening, so _states[0] is always the initial
        // state.
        _states = QStringList {describeRegionState(_bloc->state())};
        _bloc->listen(nullptr, [this](const std::shared_ptr<RegionScreenState> &state) {
            _states.append(describeRegionState(state));
        });
        return *_bloc;
    }
    RegionScreenBloc &open() { return open(_tunnel.tunnel()); }

    // Runs the steps: "load", "select <id>", "protocol <display name>", "wait" (for the server's slow answer
    // to be under way), "break preferences".
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            // Steps split on single spaces; words[1] is the region id or the protocol's display
            // name.
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("load"))
                _bloc->addNew<LoadAvailableCountriesEvent>();
            else if (words[0] == QLatin1String("select"))
                _bloc->addNew<SelectCountryEvent>(words[1]);
            else if (words[0] == QLatin1String("protocol"))
                _bloc->addNew<SelectVpnProtocolEvent>(*vpnProtocolFromDisplayName(words[1]));
            else if (words[0] == QLatin1String("wait"))
                test::spin(50ms);
            else if (words[0] == QLatin1String("settle"))
                test::spin(kSlow + 300ms);
            else if (words[0] == QLatin1String("break"))
                breakPreferencesFile();
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void init()
    {
        _server = std::make_unique<AccountServer>(
            AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")));
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString path = _dir.filePath(QStringLiteral("preferences.json"));
        // breakPreferencesFile may have left a directory at this path, so both a directory and a
        // file are removed.
        QDir(path).removeRecursively();
        QFile::remove(path);
        _preferences = std::make_shared<JsonPreferencesStore>(path);
        test::await(_preferences->load());
        _cache = std::make_shared<CachedSelectionDataStorageService>(_preferences);
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        AccountDurations durations;
        // Account requests give up after 3 s, well past the 400 ms delays used here.
        durations.requestLimit = 3s;
        _account = std::make_shared<VovorUriService>(
            std::make_shared<AuthorisationDataStorageService>(_preferences, protection), _cache, _base, durations);
        // Every row starts with a stopped tunnel that stops at once and successfully.
        _tunnel = ScriptedTunnel {};
    }

    void cleanup()
    {
        _bloc.reset();
        test::spin(20ms);
        _account.reset();
        _cache.reset();
        _preferences.reset();
        _server.reset();
    }

    // Every row starts signed in as an account with a VPN subscription, with one country cached, and then runs
    // its steps. The states are "<kind> | <protocol> | [<region ids>]"; the server's catalogue is nl, de, fi,
    // jp; the cache holds se.
    void flows_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QString>("stored");

        const QString fresh = QStringLiteral("[nl,de,fi,jp]");
        // Loading alone writes no region, so nothing is stored.
        QTest::newRow("opens on the cache, then the fresh catalogue")
            << "" << QStringList {"load"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]", "Selected fastest | VLESS | " + fresh}
            << "none";
        // One tap stores the region under each of the three protocols.
        QTest::newRow("a region is stored for every protocol and marked")
            << "" << QStringList {"load", "settle", "select de"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]", "Selected fastest | VLESS | " + fresh,
                            "Selecting de (stored fastest) | VLESS | " + fresh, "Selected de | VLESS | " + fresh}
            << "{\"protocolRegions\":{\"VLESS\":\"de\",\"ShadowSocks\":\"de\",\"Trojan\":\"de\"}}";
        // The tap happens while only the cached [se] is shown.
        QTest::newRow("a tap during a slow load: the cached country is stored")
            << "slow load" << QStringList {"load", "wait", "select se"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting se (stored fastest) | VLESS | [se]", "Selected se | VLESS | [se]",
                            // The fresh catalogue lacks se, but se was stored: it stays the choice.
                            "Selected se | VLESS | " + fresh}
            << "{\"protocolRegions\":{\"VLESS\":\"se\",\"ShadowSocks\":\"se\",\"Trojan\":\"se\"}}";
        // With no catalogue held, "de" is not marked, yet the stored choice is "fastest" for every
        // protocol.
        QTest::newRow("a tap with nothing held marks what was stored: fastest")
            << "no cache" << QStringList {"select de"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | []",
                            "Selecting de (stored fastest) | VLESS | []", "Selected fastest | VLESS | []"}
            << "{\"protocolRegions\":{\"VLESS\":\"fastest\",\"ShadowSocks\":\"fastest\",\"Trojan\":\"fastest\"}}";
        // The tunnel needs 400 ms to stop, so the protocol switch lands while "de" is still being
        // stored.
        QTest::newRow("a protocol switch while a choice is being stored")
            << "slow tunnel" << QStringList {"load", "settle", "select de", "wait", "protocol Trojan"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]", "Selected fastest | VLESS | " + fresh,
                            "Selecting de (stored fastest) | VLESS | " + fresh,
                            "Selecting de (stored fastest) | Trojan | " + fresh, "Selected de | Trojan | " + fresh}
            << "{\"protocolRegions\":{\"VLESS\":\"de\",\"ShadowSocks\":\"de\",\"Trojan\":\"de\"}}";
        // The Telegram test account has no VPN subscription; the error keeps the cached catalogue.
        QTest::newRow("no active subscription keeps the cached catalogue")
            << "no subscription" << QStringList {"load"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]",
                            "Error: vpnSubscriptionNotExistsError | VLESS | [se]"}
            << "none";
        QTest::newRow("a failed catalogue request reads as its text")
            << "failing load" << QStringList {"load"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]",
                            "Error: Exception: Failed to fetch available countries | VLESS | [se]"}
            << "none";
        QTest::newRow("a protocol switch in the error state shows the new protocol")
            << "failing load" << QStringList {"load", "settle", "protocol ShadowSocks"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]",
                            "Error: Exception: Failed to fetch available countries | VLESS | [se]",
                            "Selecting fastest (stored fastest) | ShadowSocks | [se]"}
            << "none";
        // The stop fails, so the region is not stored.
        QTest::newRow("a tunnel that does not stop: nothing is stored")
            << "stuck tunnel" << QStringList {"load", "settle", "select de"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]", "Selected fastest | VLESS | " + fresh,
                            "Selecting de (stored fastest) | VLESS | " + fresh,
                            "Error: vpnDisconnectionError | VLESS | " + fresh}
            << "none";
        QTest::newRow("a protocol switch after a failed tap marks what is stored")
            << "stuck tunnel" << QStringList {"load", "settle", "select de", "protocol Trojan"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]", "Selected fastest | VLESS | " + fresh,
                            "Selecting de (stored fastest) | VLESS | " + fresh,
                            "Error: vpnDisconnectionError | VLESS | " + fresh, "Selected fastest | Trojan | " + fresh}
            << "none";
        QTest::newRow("after an error a tap stores and marks again")
            << "failing load" << QStringList {"load", "settle", "select se"}
            << QStringList {"Selecting fastest (stored fastest) | VLESS | [se]",
                            "Selecting fastest (stored fastest) | VLESS | [se]",
                            "Error: Exception: Failed to fetch available countries | VLESS | [se]",
                            "Selecting se (stored fastest) | VLESS | [se]", "Selected se | VLESS | [se]"}
            << "{\"protocolRegions\":{\"VLESS\":\"se\",\"ShadowSocks\":\"se\",\"Trojan\":\"se\"}}";
    }

    void flows()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, states);
        QFETCH(QString, stored);

        // Only the "no subscription" row uses the account without a VPN plan.
        signIn(setup == QLatin1String("no subscription") ? QStringLiteral("tg@example.com")
                                                         : QStringLiteral("anna@example.com"));
        // Every setup except "no cache" starts with "se" cached.
        if (setup != QLatin1String("no cache"))
            cacheCatalogue({country("se", "Sweden", "🇸🇪")});
        if (setup == QLatin1String("slow load"))
            fault("GET /app/protocols", Json {{"delayMs", kSlow.count()}, {"times", 1}});
        if (setup == QLatin1String("failing load"))
            fault("GET /app/protocols", Json {{"status", 500}, {"times", 1}});
        if (setup == QLatin1String("slow tunnel")) {
            _tunnel.running = true;
            _tunnel.stopTime = kSlow;
        }
        if (setup == QLatin1String("stuck tunnel")) {
            _tunnel.running = true;
            _tunnel.stopAnswer = false;
        }

        open();
        run(steps);
        // Waits up to 5 s for the expected number of states, then kSlow plus 100 ms more to catch
        // extra late ones.
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), states.size(), 5000);
        test::spin(kSlow + 100ms);
        QCOMPARE(_states, states);
        QCOMPARE(storedRegions(), stored);
        if (setup.endsWith(QLatin1String("tunnel")))
            QCOMPARE(_tunnel.stops, 1);
    }

    // Two failures in a row: the second error state keeps the last state that was not an error.
    void errorsNeverNest()
    {
        signIn(QStringLiteral("anna@example.com"));
        cacheCatalogue({country("se", "Sweden", "🇸🇪")});
        // The first error comes from a single 500 on the catalogue request.
        fault("GET /app/protocols", Json {{"status", 500}, {"times", 1}});
        open();
        // After the preferences file is broken, the protocol switch cannot be saved, which gives
        // the second error.
        run({"load", "settle", "break", "protocol Trojan"});
        QTRY_VERIFY(_states.last().startsWith(QLatin1String("Error: Exception: Cannot save preferences")));
        auto second = std::dynamic_pointer_cast<RegionLoadingErrorState>(_bloc->state());
        QVERIFY(second);
        // The second error's previous state skips the first error and is the last state that was
        // not an error.
        QVERIFY(!std::dynamic_pointer_cast<RegionLoadingErrorState>(second->previousState));
        QCOMPARE(describeRegionState(second->previousState), QStringLiteral("Selecting fastest (stored fastest) | VLESS | [se]"));
        // The error shows the catalogue and protocol of the state before it.
        QCOMPARE(second->regions, second->previousState->regions);
    }

    // A damaged cached catalogue is not shown and does not fail the screen's first frame.
    void damagedCacheOpensEmpty()
    {
        // The second entry has a numeric id; the whole cached catalogue is dropped, even the valid
        // "se".
        cacheCatalogue({country("se", "Sweden", "🇸🇪"), Json {{"id", 7}, {"name", "Broken"}, {"emoji", "x"}}});
        open();
        QCOMPARE(_states, QStringList {"Selecting fastest (stored fastest) | VLESS | []"});
    }

    // A connection attempt still under way counts as a running tunnel: it is cancelled before the region is
    // stored (the real connection service, its converter held back).
    void connectingTunnelIsCancelledFirst()
    {
        test::FakeToolDirectory tools;
        tools.setParserOutbound("{\"type\":\"socks\",\"tag\":\"proxy\",\"server\":\"127.0.0.1\",\"server_port\":9}");
        tools.write(QStringLiteral("parser.delay"), "1");
        VpnConnectionService::Dependencies engine;
        engine.processes = std::make_shared<QtProcessRunner>();
        engine.systemProxy = std::make_shared<test::RecordingSystemProxy>();
        engine.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
        engine.toolDirectory = tools.query();
        engine.durations = test::shortDurations();
        // A 10 s limit keeps the attempt from ending on its own while the test runs.
        engine.durations.connectionTimeLimit = 10s;
        engine.coreOutlivesService = false;
        auto vpn = std::make_shared<VpnConnectionService>(std::move(engine));

        signIn(QStringLiteral("anna@example.com"));
        cacheCatalogue({country("se", "Sweden", "🇸🇪")});
        // The real connection service stands behind the use case's tunnel here.
        open(SelectRegionUsecase::Tunnel::of(vpn));
        test::spin(20ms);

        std::optional<bool> attempt;
        // The coroutine keeps a pointer to attempt, so attempt must outlive it; the await at the
        // end finishes the coroutine before attempt leaves scope.
        auto connecting = [](std::shared_ptr<VpnConnectionService> service, std::optional<bool> *result) -> QCoro::Task<void> {
            QCoro::Task<bool> connect = service->connect(QStringLiteral("vless://held-back"), QStringLiteral("VovorUri"));
            *result = co_await connect;
        }(vpn, &attempt);
        // The tap must come while the attempt is still connecting.
        QTRY_VERIFY(vpn->isConnecting());
        _bloc->addNew<SelectCountryEvent>(QStringLiteral("se"));
        QTRY_COMPARE(_states.last(), QStringLiteral("Selected se | VLESS | [se]"));
        // The attempt was cancelled, not left to come up under the old region.
        QTRY_VERIFY(attempt.has_value());
        // The cancelled attempt reports false.
        QCOMPARE(*attempt, false);
        QVERIFY(!vpn->isConnecting());
        test::spin(1500ms); // the held-back converter answers: no core starts for the cancelled attempt
        QVERIFY(!vpn->driver().isCoreRunning());
        // Waits for the connecting coroutine to finish, so nothing still writes to attempt after
        // the test returns.
        test::await(std::move(connecting));
    }
};

QTEST_GUILESS_MAIN(TestRegionFlow)
#include "tst_region_flow.moc"
