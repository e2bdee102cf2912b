#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "AccountServer.h"
#include "e2e/ClientProcess.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "app/App.h"
#include "app/Startup.h"
#include "core/locator/ServiceLocator.h"
#include "e2e/InProcessClient.h"
#include "features/profile/presentation/ProfileScreen.h"
#include "features/region/presentation/RegionScreen.h"
#include "features/region/presentation/bloc/RegionScreenBloc.h"
#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"
#include "features/vpn/presentation/VpnScreen.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"
#include "support/DemoVpnServer.h"
#include "support/FakeCrashReporter.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"
#include "ui/ActionButton.h"
#include "ui/BottomNavBar.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/UiTestKit.h"
#include "ui/router/PageStack.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace std::chrono_literals;
using vu::accountserver::AccountServer;
using Json = nlohmann::ordered_json;

namespace {

using vu::test::AccountApi;
using vu::test::Client;

QString userVersion(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    QString version;
    if (sqlite3_prepare_v2(db, "SELECT (SELECT user_version FROM pragma_user_version) || ':' || "
                               "(SELECT count(*) FROM sqlite_master WHERE name = 'Link')", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        version = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return version;
}


QString loginLink(const QPair<QString, QString> &tokens, const QString &path = QStringLiteral("/login"))
{
    return QStringLiteral("vovoruri://app%1?accessToken=%2&refreshToken=%3").arg(path, tokens.first, tokens.second);
}

QByteArray storedSession(const Client &client)
{
    QFile preferences(client.path(QStringLiteral("data/VovorUri/preferences.json")));
    if (!preferences.open(QIODevice::ReadOnly))
        return {};
    const Json all = Json::parse(preferences.readAll().toStdString(), nullptr, false);
    return all.is_object() && all.contains("auth_data") ? QByteArray::fromStdString(all["auth_data"].dump()) : QByteArray();
}

// No token of `pairs` anywhere in what the client printed or wrote under its home (the stored refresh token
// is protected, so not in the clear either).
void verifyNoTokenLeft(const Client &client, const QList<QPair<QString, QString>> &pairs)
{
    QStringList places {client.output};
    QDirIterator files(client.home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.fileName().endsWith(QLatin1String("/VovorUri")) || !file.open(QIODevice::ReadOnly))
            continue;
        places << QString::fromUtf8(file.readAll());
    }
    for (const auto &pair : pairs) {
        for (const QString &text : places) {
            QVERIFY2(!text.contains(pair.first), "an access token in the clear");
            QVERIFY2(!text.contains(pair.second), "a refresh token in the clear");
        }
    }
}

// --- the client's journeys through its window ----------------------------------------------------------
//
// A journey step is one run of the client: this test program, copied beside the companion tools and a
// settings file as the installer lays the client out, started again as a new process on the same per-user
// files. That process builds the real composition root and window (ClientRun below) and works the screens
// through input events; the account server answers from this process.

const char *const kRunVariable = "VOVORURI_CLIENT_RUN";
const QString kTunnelLinkVariable = QStringLiteral("VOVORURI_TEST_TUNNEL_LINK");
const QString kAccountBaseVariable = QStringLiteral("VOVORURI_TEST_ACCOUNT_BASE");
const QString kAccountEmailVariable = QStringLiteral("VOVORURI_TEST_ACCOUNT_EMAIL");
// Whether anything accepts connections on a loopback port (10315: a core's SOCKS listener).
const auto portAccepts = &vu::test::DemoVpnServer::portAccepts;

// A home whose client runs are this program, laid out like an installed client.
struct JourneyClient : Client
{
    // Copies this program beside the companion tools and the settings; false when that failed.
    bool install(const QByteArray &settings)
    {
        const QDir bin(path(QStringLiteral("bin")));
        if (!QDir().mkpath(bin.path()) || !QFile::copy(QCoreApplication::applicationFilePath(), bin.filePath(QStringLiteral("client-run"))))
            return false;
        for (const char *tool : {"parser", "xray", "v2ray-stats-reader"})
            QFile::link(QStringLiteral(VOVORURI_BIN_DIR "/") + QLatin1String(tool), bin.filePath(QLatin1String(tool)));
        QFile file(bin.filePath(QStringLiteral("vovoruri.settings.json")));
        return file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size();
    }

    // One run of the client doing `step` (a ClientRun slot); its exit code, 0 when every check held. The
    // account server keeps answering meanwhile.
    int run(const QString &step, const QMap<QString, QString> &extra = {})
    {
        QProcess client;
        QProcessEnvironment env = environment();
        env.insert(QString::fromLatin1(kRunVariable), QStringLiteral("1"));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(path(QStringLiteral("bin/client-run")), {step});
        QDeadlineTimer deadline(120s);
        while (client.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
        lastRun = QString::fromUtf8(client.readAll());
        const int code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        if (code != 0)
            qWarning().noquote() << lastRun;
        return code;
    }

    QString lastRun;
};

// The key requests the account server received, oldest first.
QList<Json> keyRequests(AccountApi &api)
{
    QList<Json> keys;
    for (const Json &request : api.server->call("GET", "/_admin/requests")) {
        const Json body = Json::parse(request.value("body", std::string()), nullptr, false);
        if (body.is_object() && body.contains("protocol") && body.contains("country"))
            keys.append(body);
    }
    return keys;
}

} // namespace

class TestClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase() { vu::test::InProcessClient::shutDown(); }

    void startsAndCreatesTheLegacyDatabase()
    {
        Client client;
        client.start();
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(client.process.readAll())).contains(QLatin1String("User interface running")), 20000);
        QCOMPARE(client.process.state(), QProcess::Running);
        QCOMPARE(userVersion(client.path(QStringLiteral("cache/VovorUri/vpn.db"))), QStringLiteral("1:1"));
    }

    // The start screen against the account API: a new user is offered sign-in; a stored session takes the
    // way in; a session the API refuses is forgotten and the user is offered sign-in, without a loop.
    void startScreenJourneys()
    {
        AccountApi api;
        {
            Client client;
            client.start(api.clientSettings());
            QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Start screen: Unauthorized")), 20000);
            QVERIFY(!client.output.contains(QLatin1String("/auth-loading")));
        }
        {
            Client client;
            QCOMPARE(client.demoSession({QStringLiteral("sign-in"), api.base, QStringLiteral("anna@example.com")}), 0);
            client.start(api.clientSettings());
            QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Start screen (forced): Authorized")), 20000);
            QVERIFY(client.output.contains(QLatin1String("Redirect / -> /auth-loading")));
            // A moment later the VPN screen, which finds the tunnel down.
            QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("VPN screen: VpnDisconnected")), 5000);
            QVERIFY(!client.output.contains(QLatin1String("Start screen: ")));
        }
        {
            Client client;
            QCOMPARE(client.demoSession({QStringLiteral("sign-in"), api.base, QStringLiteral("anna@example.com")}), 0);
            api.admin("/_admin/revoke", Json {{"email", "anna@example.com"}});
            client.start(api.clientSettings());
            QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Start screen: Unauthorized")), 20000);
            QVERIFY(client.output.contains(QLatin1String("Start screen (forced): Unauthorized")));
            QVERIFY(client.output.contains(QLatin1String("the stored session; it is forgotten")));
            QTest::qWait(500);
            client.said(QString()); // reads what arrived meanwhile
            QCOMPARE(client.output.count(QLatin1String("Start screen (forced)")), 2); // Loading, Unauthorized
            QFile preferences(client.path(QStringLiteral("data/VovorUri/preferences.json")));
            QVERIFY(preferences.open(QIODevice::ReadOnly));
            QVERIFY(!preferences.readAll().contains("auth_data"));
        }
        {
            // The tool's sign-out leaves no session behind.
            Client client;
            QCOMPARE(client.demoSession({QStringLiteral("sign-in"), api.base, QStringLiteral("anna@example.com")}), 0);
            QCOMPARE(client.demoSession({QStringLiteral("sign-out")}), 0);
            client.start(api.clientSettings());
            QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Start screen: Unauthorized")), 20000);
        }
    }

    // The region screen: the fresh catalogue with the fastest choice marked; a protocol and a region chosen
    // through the window survive a restart, and the next key request carries them; the cached catalogue shows
    // at once, the fresh one after it; choosing while connected stops the tunnel first; an account without a
    // subscription sees why.
    void regionJourney()
    {
        Json fixture = AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json"));
        fixture["keys"]["trojan"]["de"] = "trojan://trojan-secret@127.0.0.1:4#de";
        AccountApi api(fixture);
        JourneyClient client;
        QVERIFY(client.install(api.clientSettings()));
        QCOMPARE(client.demoSession({QStringLiteral("sign-in"), api.base, QStringLiteral("anna@example.com")}), 0);

        QCOMPARE(client.run(QStringLiteral("chooseRegionAndProtocol")), 0);

        // A new process on the same files, with the catalogue request held back for a moment.
        api.admin("/_admin/faults", Json {{"endpoint", "GET /app/protocols"}, {"delayMs", 700}, {"times", 1}});
        api.server->call("DELETE", "/_admin/requests");
        QCOMPARE(client.run(QStringLiteral("reopenAndRequestAKey")), 0);
        const qsizetype cached = client.lastRun.indexOf(QLatin1String("Region screen: Selecting de (stored de) | Trojan | [nl,de,fi,jp]"));
        const qsizetype fresh = client.lastRun.indexOf(QLatin1String("Region screen: Selected de | Trojan | [nl,de,fi,jp]"));
        QVERIFY2(cached >= 0 && fresh > cached, qPrintable(client.lastRun));
        const QList<Json> keys = keyRequests(api);
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys.first().value("protocol", std::string()), std::string("trojan"));
        QCOMPARE(keys.first().value("country", std::string()), std::string("de"));

        // A real tunnel to the demo VPN server, then a new region.
        QVERIFY2(!portAccepts(10315), "port 10315 is taken: is a client connected on this machine?");
        vu::test::DemoVpnServer vpnServer;
        QByteArray output;
        QVERIFY2(vpnServer.start(&output), output.constData());
        const int connected = client.run(QStringLiteral("chooseWhileConnected"), {{kTunnelLinkVariable, vpnServer.vlessLink()}});
        vpnServer.stop();
        QCOMPARE(connected, 0);
        QVERIFY(!portAccepts(10315));

        JourneyClient withoutSubscription;
        QVERIFY(withoutSubscription.install(api.clientSettings()));
        QCOMPARE(withoutSubscription.demoSession({QStringLiteral("sign-in"), api.base, QStringLiteral("tg@example.com")}), 0);
        QCOMPARE(withoutSubscription.run(QStringLiteral("noSubscription")), 0);
    }

    void wholeWayJourney_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("email");
        QTest::newRow("test account") << QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")
                                      << QStringLiteral("anna@example.com");
        // The run command's demo data, as the README walks a new user through it.
        QTest::newRow("demo account") << QStringLiteral(VOVORURI_TEST_FIXTURES "/../../tools/account-server/demo-fixture.json")
                                      << QStringLiteral("demo@vovoruri.test");
    }

    // The whole way a new user goes, in one run of the client through its window: the start screen, sign-in
    // with an e-mail code, a connection through the demo VPN server, another region (which stops that
    // tunnel), a connection to it, and sign-out from the profile while connected.
    void wholeWayJourney()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, email);
        QVERIFY2(!portAccepts(10315), "port 10315 is taken: is a client connected on this machine?");
        vu::test::DemoVpnServer vpnServer;
        QByteArray output;
        QVERIFY2(vpnServer.start(&output), output.constData());
        const std::string link = vpnServer.vlessLink().toStdString();
        Json data = AccountServer::loadFixtureFile(fixture);
        data["keys"]["vless"]["fastest"] = link;
        data["keys"]["vless"]["nl"] = link;
        AccountApi api(data);
        // The tunnel proves itself by fetching the account server's home page through it.
        Json settings = Json::parse(api.clientSettings().toStdString());
        settings["urlTestUrl"] = (api.base + QStringLiteral("/")).toStdString();
        JourneyClient client;
        QVERIFY(client.install(QByteArray::fromStdString(settings.dump())));

        QCOMPARE(client.run(QStringLiteral("wholeWay"), {{kAccountBaseVariable, api.base}, {kAccountEmailVariable, email}}), 0);
        QVERIFY(!portAccepts(10315));
        // Two connections: the fastest server, then the region chosen in between.
        const QList<Json> keys = keyRequests(api);
        QVERIFY(keys.size() >= 2);
        QCOMPARE(keys.first().value("country", std::string()), std::string("fastest"));
        QCOMPARE(keys.last().value("country", std::string()), std::string("nl"));
        // Signed out: no session is left on disk.
        QFile preferences(client.path(QStringLiteral("data/VovorUri/preferences.json")));
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        QVERIFY(!preferences.readAll().contains("auth_data"));
    }

    // --- sign-in by login link ---------------------------------------------------------------------------

    // Started with a login link: the client signs in (the session is stored) and, once the start screen
    // runs, shows the VPN screen; the link is printed with its tokens hidden.
    void launchedWithALoginLink()
    {
        AccountApi api;
        const auto tokens = api.tokenPair();
        Client client;
        client.start(api.clientSettings(), {loginLink(tokens)});
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Получен initial link: vovoruri://app/login?accessToken=***&refreshToken=***")), 20000);
        // Whichever ends first, the sign-in or the start screen's own check, the way leads to "/vpn".
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Signed in with the login link")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("VPN screen: ")), 10000);
        QVERIFY(!storedSession(client).isEmpty());
        verifyNoTokenLeft(client, {tokens});
    }

    // A second start hands its link to the running client and ends at once; the running one signs in and goes
    // to "/vpn" from whatever it shows. A start without a link only asks for the window.
    void laterStartHandsItsLinkOver()
    {
        AccountApi api;
        const auto tokens = api.tokenPair();
        Client client;
        client.start(api.clientSettings());
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Start screen: Unauthorized")), 20000);

        QString said;
        QCOMPARE(client.startAgain({}, &said), 0);
        QVERIFY2(said.contains(QLatin1String("handed over")), qPrintable(said));
        QTRY_VERIFY(client.said(QStringLiteral("A later start asked for the window")));

        QCOMPARE(client.startAgain({loginLink(tokens)}, &said), 0);
        QVERIFY(!said.contains(tokens.first) && !said.contains(tokens.second));
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Login link: going to \"/vpn\"")), 10000);
        QVERIFY(!storedSession(client).isEmpty());
        QCOMPARE(client.process.state(), QProcess::Running);
        verifyNoTokenLeft(client, {tokens});
    }

    // Links that are not a complete login link change nothing; a refused pair leaves the working session.
    void linksThatChangeNothing()
    {
        AccountApi api;
        const auto working = api.tokenPair();
        const auto spare = api.tokenPair();
        Client client;
        client.start(api.clientSettings());
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Start screen: Unauthorized")), 20000);

        // Signed in with one pair.
        QCOMPARE(client.startAgain({loginLink(working)}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Login link: going to")), 10000);
        const QByteArray session = storedSession(client);
        QVERIFY(!session.isEmpty());

        // Links that are not a complete login link change nothing, not even with another valid pair in them.
        const QStringList ignored {
            QStringLiteral("vovoruri://app/login?accessToken=%1").arg(spare.first),
            loginLink(spare, QStringLiteral("/login/")),
            loginLink(spare, QStringLiteral("/Login")),
        };
        for (const QString &link : ignored)
            QCOMPARE(client.startAgain({link}), 0);
        QTRY_COMPARE(client.count(QStringLiteral("Получен deep link:")), 4);
        QTest::qWait(300);
        client.said(QString()); // reads what arrived meanwhile
        QCOMPARE(storedSession(client), session);
        QCOMPARE(client.output.count(QLatin1String("Login link: going to")), 1);

        // A revoked pair does not undo the session either.
        api.admin("/_admin/revoke", Json {{"refreshToken", spare.second.toStdString()}});
        api.admin("/_admin/expire-access-tokens", Json::object());
        QCOMPARE(client.startAgain({loginLink(spare)}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("The login link was refused")), 10000);
        QCOMPARE(storedSession(client), session);
        QCOMPARE(client.output.count(QLatin1String("Login link: going to")), 1);
        verifyNoTokenLeft(client, {working, spare});
    }

    // A client that crashed leaves its lock and socket behind; the next start runs all the same.
    void crashedClientDoesNotBlockTheNextStart()
    {
        Client client;
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("User interface running")), 20000);
        client.process.kill(); // SIGKILL: nothing is cleaned up
        QVERIFY(client.process.waitForFinished());
        QVERIFY(QFile::exists(client.path(QStringLiteral("data/VovorUri/instance.lock"))));
        client.output.clear();
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("User interface running")), 20000);
        QVERIFY(!client.output.contains(QLatin1String("handed over")));
    }

    void unreadablePreferencesEndStartupWithAReason()
    {
        Client client;
        QDir(client.home.path()).mkpath(QStringLiteral("data/VovorUri/preferences.json"));
        client.start();
        QVERIFY(client.process.waitForFinished(20000));
        const QString output = QString::fromUtf8(client.process.readAll());
        QVERIFY(client.process.exitCode() != 0);
        QVERIFY2(output.contains(QLatin1String("Start-up failed")), qPrintable(output));
        QVERIFY(!output.contains(QLatin1String("User interface running")));
        QVERIFY(!QFile::exists(client.path(QStringLiteral("cache/VovorUri/vpn.db"))));
    }

    void unusableCacheDirectoryEndsStartup()
    {
        Client client;
        QFile blocker(client.path(QStringLiteral("cache")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        client.start();
        QVERIFY(client.process.waitForFinished(20000));
        const QString output = QString::fromUtf8(client.process.readAll());
        QVERIFY(client.process.exitCode() != 0);
        QVERIFY2(output.contains(QLatin1String("Start-up failed")), qPrintable(output));
    }

    // The VPN screen as a user meets it, on real parts: a stored demo session with the substitute account
    // server, the real converter, core stand-in and v2ray, the loopback demo VPN server and a page behind it.
    // Connect, see the stages and the time run, carry traffic, disconnect; then with the server down, the
    // tunnel starts but carries nothing, and the validation error is shown.
    void vpnScreenJourney()
    {
        using namespace vu;
        QVERIFY2(!test::DemoVpnServer::portAccepts(10315), "port 10315 is taken: is a client connected on this machine?");
        test::DemoVpnServer vpnServer;
        QByteArray output;
        QVERIFY2(vpnServer.start(&output), output.constData());
        test::LoopbackHttpServer target; // reached only through a working tunnel
        QVERIFY(target.start());
        target.setResponse({204, {}, "text/plain", {}});

        Json fixture = AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json"));
        fixture["keys"]["vless"]["fastest"] = vpnServer.vlessLink().toStdString();
        AccountServer server(fixture);
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        Json settings;
        settings["baseUrl"] = base.toStdString();
        settings["probeUrlInternational"] = "http://127.0.0.1:9/";
        settings["probeUrlDomestic"] = "http://127.0.0.1:9/";
        settings["probeUrlCabinet"] = (base + QStringLiteral("/")).toStdString();
        settings["urlTestUrl"] = target.url(QStringLiteral("/generate_204")).toString().toStdString();

        test::InProcessClient::Options options;
        options.settings = QByteArray::fromStdString(settings.dump());
        options.demoAccountBase = base;
        options.demoEmail = QStringLiteral("anna@example.com");
        options.durations.vpnValidation.overallLimit = std::chrono::milliseconds(1500);
        options.durations.vpnValidation.retryInterval = std::chrono::milliseconds(50);
        test::InProcessClient &client = test::InProcessClient::start(options);
        QVERIFY(client.started());

        // The stored session leads to the VPN screen, which finds the tunnel down.
        VpnScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = client.window().findChild<VpnScreen *>()) != nullptr, 20000);
        const auto button = [screen](const char *name) { return screen->findChild<ActionButton *>(QString::fromLatin1(name)); };
        QTRY_VERIFY_WITH_TIMEOUT(button("connectButton"), 10000);
        VpnScreenActionLayer *actions = screen->actionLayer();
        // Every progress text the screen shows on the way.
        QStringList progress;
        QObject watching;
        QObject::connect(screen->bloc(), &BlocBase::stateChanged, &watching, [&progress, actions] {
            if (!actions->progressText().isEmpty())
                progress.append(actions->progressText());
        });

        QTest::mouseClick(button("connectButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(actions->content() == VpnScreenActionLayer::Content::Connected, 15000);
        QCOMPARE(progress, (QStringList {"(1/3) Getting VPN configuration", "(1/3) Getting VPN configuration",
                                         "(1/3) Connecting to VPN", "(1/3) Pinging international resources"}));
        QCOMPARE(actions->regionText(), QStringLiteral("🚀 Fastest server"));
        QVERIFY(!target.requests().isEmpty()); // the validation came through the tunnel
        const QString startTime = actions->elapsedText();
        QVERIFY(startTime == QLatin1String("00:00") || startTime == QLatin1String("00:01"));
        QTRY_VERIFY_WITH_TIMEOUT(actions->elapsedText() != startTime, 5000);
        QVERIFY(actions->elapsedText().startsWith(QLatin1String("00:0")));

        // Traffic through the core's SOCKS listener reaches a loopback target.
        {
            const qsizetype before = target.requests().size();
            QNetworkAccessManager manager;
            manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 10315));
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(target.url(QStringLiteral("/through-the-tunnel")))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(10000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
            QCOMPARE(target.requests().size(), before + 1);
            QCOMPARE(target.requests().last().path(), QByteArray("/through-the-tunnel"));
        }

        QTest::mouseClick(button("disconnectButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button("connectButton"), 10000);
        QTRY_VERIFY(!test::DemoVpnServer::portAccepts(10315));

        // The server goes down: each attempt starts a core that carries nothing.
        vpnServer.stop();
        progress.clear();
        QTest::mouseClick(button("connectButton"), Qt::LeftButton);
        FloatingErrorDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = client.window().findChild<FloatingErrorDialog *>()) != nullptr, 30000);
        QCOMPARE(dialog->title(), QStringLiteral("VPN connection error"));
        QCOMPARE(dialog->message(), QStringLiteral("Failed to connect to foreign resources using the current protocol. "
                                                   "Try changing the protocol or region and try again"));
        QVERIFY(progress.contains(QStringLiteral("(3/3) Pinging international resources")));
        QCOMPARE(actions->content(), VpnScreenActionLayer::Content::Connect);
        QVERIFY(!test::DemoVpnServer::portAccepts(10315));
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!client.window().findChild<FloatingErrorDialog *>());
    }
};

// Whether a statistics reader this process started has not been reaped yet: its poll would still be
// waiting when the run ends.
bool readerRunning()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QStringList fields = text.mid(close + 2).split(QLatin1Char(' ')); // state, parent, ...
        if (fields.size() > 1 && fields[1] == self && text.contains(QLatin1String("(v2ray-stats-rea")))
            return true;
    }
    return false;
}

// One run of the client inside this process: the real start-up chain and registry, the real window, driven
// by input events on the widgets a user presses. Each slot is one journey step.
class ClientRun : public QObject
{
    Q_OBJECT

    vu::MainWindow _window;
    vu::test::FakeCrashReporter _reporter;
    vu::App *_app = nullptr;

    template<typename T = QWidget>
    T *widget(const QString &name) const
    {
        return _window.findChild<T *>(name);
    }
    vu::RegionScreen *regionScreen() const { return _window.findChild<vu::RegionScreen *>(); }
    vu::RegionButton *regionButton(const QString &id) const
    {
        return widget<vu::RegionButton>(QStringLiteral("RegionButton_") + id);
    }
    void tap(QWidget *target)
    {
        QVERIFY(target);
        QVERIFY(target->isVisible());
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // A press where the user would press: through the window, at the widget's centre, once it rests there.
    void press(QWidget *target)
    {
        QVERIFY(target);
        QTRY_VERIFY2(target->isVisible(), qPrintable(target->objectName()));
        const auto at = [this, target] { return target->mapTo(&_window, target->rect().center()); };
        const auto hits = [this, target, &at] {
            QWidget *found = _window.childAt(at());
            return found == target || target->isAncestorOf(found);
        };
        QTRY_VERIFY2(hits() && !_app->pageStack()->isAnimating(), qPrintable(target->objectName()));
        QTest::mouseClick(_window.windowHandle(), Qt::LeftButton, {}, at());
    }
    void type(QWidget *field, const QString &text)
    {
        press(field);
        QTest::keyClicks(field, text);
    }
    // The tab of the bottom bar on the page shown (0 VPN, 1 regions, 2 profile, 3 information).
    QWidget *tab(int index) const
    {
        auto *bar = _app->router().currentPage()->findChild<vu::BottomNavBar *>();
        return bar ? bar->item(index) : nullptr;
    }
    // The code the account server sent to `email`, read from its loopback test page.
    QString emailCode(const QString &email) const
    {
        QNetworkAccessManager manager;
        const QUrl page(qEnvironmentVariable(qPrintable(kAccountBaseVariable)) + QStringLiteral("/_test/email-code?email=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(email)));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(page)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {};
        const Json answer = Json::parse(reply->readAll().toStdString(), nullptr, false);
        return answer.is_object() ? QString::fromStdString(answer.value("code", std::string())) : QString();
    }
    vu::VpnScreenActionLayer *vpnActions() const
    {
        auto *screen = qobject_cast<vu::VpnScreen *>(_app->router().currentPage());
        return screen && screen->isVisible() ? screen->actionLayer() : nullptr;
    }
    void pressVpnButton(const char *name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(vpnActions() && vpnActions()->findChild<vu::ActionButton *>(QString::fromLatin1(name)), 10000);
        press(vpnActions()->findChild<vu::ActionButton *>(QString::fromLatin1(name)));
    }

    void openRegionScreen()
    {
        _app->router().go(vu::Routes::region);
        QTRY_VERIFY(regionScreen() && regionScreen()->isVisible());
    }
    // A preference as the file on disk holds it (written in the background after each change).
    QString stored(const char *key) const
    {
        QFile file(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("preferences.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
        return document.is_object() && document.contains(key) && document[key].is_string()
            ? QString::fromStdString(document[key].get<std::string>())
            : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        vu::UiTimings::setCurrent(vu::test::shortUiTimings());
        vu::StartupContext context;
        context.envFilePath = QStringLiteral(":/.env");
        context.platform = vu::registerPlatformPlugins();
        context.platform.crashReporter = &_reporter;
        auto windowManager = std::make_shared<vu::QtWindowManager>(&_window);
        context.windowManager = windowManager.get();
        context.crashReporter = &_reporter;
        context.registry = &vu::locator();
        context.runApp = [this] {
            _app = new vu::App;
            _app->applyLanguage({QStringLiteral("en")});
            vu::runApp(_window, _app);
        };
        vu::test::await(vu::runStartup(context));
        QVERIFY(_app);
        QVERIFY(QTest::qWaitForWindowExposed(&_window));
    }

    void cleanupTestCase()
    {
        for (auto *dialog : _window.findChildren<vu::FloatingErrorDialog *>())
            dialog->closeDialog();
        // Status polls of a tunnel that was stopped finish before the run ends.
        QTRY_VERIFY_WITH_TIMEOUT(!readerRunning(), 15000);
        vu::test::spin(100ms);
    }

    // A first visit: the fresh catalogue with the fastest choice marked, then a protocol and a region.
    void chooseRegionAndProtocol()
    {
        openRegionScreen();
        QTRY_VERIFY_WITH_TIMEOUT(regionButton(QStringLiteral("de")), 10000);
        QCOMPARE(widget<vu::FastestButton>(QStringLiteral("FastestButton"))->buttonState(), vu::RegionButtonState::selected);
        auto *selector = widget<vu::VpnProtocolSelector>(QStringLiteral("VpnProtocolSelector"));
        QCOMPARE(selector->protocol(), vu::VpnProtocol::vless);

        tap(widget(QStringLiteral("ProtocolOption_Trojan")));
        QTRY_COMPARE(selector->protocol(), vu::VpnProtocol::trojan);
        tap(regionButton(QStringLiteral("de")));
        // While it is stored both choices are marked; then only the new one.
        QTRY_COMPARE(widget<vu::FastestButton>(QStringLiteral("FastestButton"))->buttonState(), vu::RegionButtonState::disabled);
        QCOMPARE(regionButton(QStringLiteral("de"))->buttonState(), vu::RegionButtonState::selected);
        // Both choices are on disk before the run ends.
        QTRY_COMPARE(stored("cached_protocol_regions"),
                     QStringLiteral("{\"protocolRegions\":{\"VLESS\":\"de\",\"ShadowSocks\":\"de\",\"Trojan\":\"de\"}}"));
        QTRY_COMPARE(stored("selected_vpn_protocol"), QStringLiteral("Trojan"));
    }

    // After a restart: the choices are marked at once on the cached catalogue, and the key request carries them.
    void reopenAndRequestAKey()
    {
        openRegionScreen();
        // The catalogue request is still held back by the server: this is the cache.
        QVERIFY(regionButton(QStringLiteral("de")));
        QCOMPARE(regionButton(QStringLiteral("de"))->buttonState(), vu::RegionButtonState::selected);
        QCOMPARE(widget<vu::VpnProtocolSelector>(QStringLiteral("VpnProtocolSelector"))->protocol(), vu::VpnProtocol::trojan);
        QTRY_VERIFY_WITH_TIMEOUT(std::dynamic_pointer_cast<vu::RegionSelectedState>(regionScreen()->bloc()->state()), 10000);
        QCOMPARE(regionButton(QStringLiteral("de"))->buttonState(), vu::RegionButtonState::selected);

        // The request the VPN screen makes for a connection attempt.
        const QMap<QString, QString> key = vu::test::await(vu::locator().get<vu::GetVpnKeyUsecase>()->call(1));
        QCOMPARE(key.value(QStringLiteral("countryFlag")), QStringLiteral("🇩🇪"));
    }

    // Connected through a real tunnel: a new region stops the tunnel before it is stored.
    void chooseWhileConnected()
    {
        auto vpn = vu::locator().get<vu::VpnConnectionService>();
        const QString link = qEnvironmentVariable("VOVORURI_TEST_TUNNEL_LINK");
        QVERIFY(!link.isEmpty());
        QVERIFY(vu::test::await(vpn->connect(link, QStringLiteral("VovorUri"))));
        QTRY_VERIFY_WITH_TIMEOUT(vpn->isConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(portAccepts(10315), 10000);

        openRegionScreen();
        QTRY_VERIFY_WITH_TIMEOUT(std::dynamic_pointer_cast<vu::RegionSelectedState>(regionScreen()->bloc()->state()), 10000);
        // Whether the core still ran when the new region was shown as stored.
        auto coreRunningWhenStored = std::make_shared<std::optional<bool>>();
        regionScreen()->bloc()->listen(regionScreen(), [coreRunningWhenStored, vpn](const std::shared_ptr<vu::RegionScreenState> &state) {
            auto selected = std::dynamic_pointer_cast<vu::RegionSelectedState>(state);
            if (selected && selected->selectedCountryId == QLatin1String("nl") && !coreRunningWhenStored->has_value())
                *coreRunningWhenStored = vpn->driver().isCoreRunning();
        });
        tap(regionButton(QStringLiteral("nl")));
        QTRY_VERIFY_WITH_TIMEOUT(coreRunningWhenStored->has_value(), 10000);
        QCOMPARE(**coreRunningWhenStored, false);
        QCOMPARE(regionButton(QStringLiteral("nl"))->buttonState(), vu::RegionButtonState::selected);
        QVERIFY(!vpn->isConnected());
        QTRY_VERIFY(!portAccepts(10315));
        QTRY_COMPARE(stored("cached_protocol_regions"),
                     QStringLiteral("{\"protocolRegions\":{\"VLESS\":\"nl\",\"ShadowSocks\":\"nl\",\"Trojan\":\"nl\"}}"));
    }

    // A new user's whole way through the window (the parent test checks the account server's side).
    void wholeWay()
    {
        const QString email = qEnvironmentVariable(qPrintable(kAccountEmailVariable));
        QVERIFY(!email.isEmpty());
        using Locations = QStringList;
        // The start screen offers sign-in; e-mail; the address; the code the server sent.
        QTRY_VERIFY_WITH_TIMEOUT(widget(QStringLiteral("getStartedButton")) && widget(QStringLiteral("getStartedButton"))->isVisible(), 20000);
        press(widget(QStringLiteral("getStartedButton")));
        QTRY_COMPARE_WITH_TIMEOUT(_app->router().stackLocations(), Locations {vu::Routes::login}, 5000);
        press(widget(QStringLiteral("EmailButton")));
        QTRY_VERIFY(widget(QStringLiteral("EmailField")) && widget(QStringLiteral("EmailField"))->isVisible());
        type(widget(QStringLiteral("EmailField")), email);
        press(widget(QStringLiteral("GetCodeButton")));
        QTRY_VERIFY_WITH_TIMEOUT(widget(QStringLiteral("CodeField")) && widget(QStringLiteral("CodeField"))->isVisible(), 10000);
        const QString code = emailCode(email);
        QVERIFY(!code.isEmpty());
        type(widget(QStringLiteral("CodeField")), code);
        press(widget(QStringLiteral("ConfirmButton")));
        QTRY_COMPARE_WITH_TIMEOUT(_app->router().stackLocations(), Locations {vu::Routes::vpn}, 10000);

        // Connect: the fastest server, through the demo VPN server.
        pressVpnButton("connectButton");
        QTRY_VERIFY_WITH_TIMEOUT(vpnActions() && vpnActions()->content() == vu::VpnScreenActionLayer::Content::Connected, 20000);
        QCOMPARE(vpnActions()->regionText(), QStringLiteral("🚀 Fastest server"));
        QVERIFY(portAccepts(10315));

        // Another region on the regions tab: the tunnel stops before it is stored.
        press(tab(1));
        QTRY_VERIFY(regionScreen() && regionScreen()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(regionButton(QStringLiteral("nl")), 10000);
        press(regionButton(QStringLiteral("nl")));
        QTRY_COMPARE_WITH_TIMEOUT(regionButton(QStringLiteral("nl"))->buttonState(), vu::RegionButtonState::selected, 10000);
        QTRY_VERIFY(!portAccepts(10315));

        // Back on the VPN tab: down, and a new connection goes to that region.
        press(tab(0));
        pressVpnButton("connectButton");
        QTRY_VERIFY_WITH_TIMEOUT(vpnActions() && vpnActions()->content() == vu::VpnScreenActionLayer::Content::Connected, 20000);
        QVERIFY2(vpnActions()->regionText().contains(QLatin1String("Netherlands")), qPrintable(vpnActions()->regionText()));
        QVERIFY(portAccepts(10315));

        // Sign-out from the profile while connected: the tunnel goes down and sign-in is offered again.
        press(tab(2));
        QTRY_VERIFY(_window.findChild<vu::ProfileScreen *>() && _window.findChild<vu::ProfileScreen *>()->isVisible());
        press(_window.findChild<vu::ProfileScreen *>()->exitAccountButton());
        QTRY_COMPARE_WITH_TIMEOUT(_app->router().stackLocations(), Locations {vu::Routes::login}, 10000);
        QTRY_VERIFY(!portAccepts(10315));
        QVERIFY(!vu::locator().get<vu::VovorUriService>()->authorisationDataStorage()->getAuthorisationData());
    }

    // An account without a VPN subscription: the error dialog says so.
    void noSubscription()
    {
        openRegionScreen();
        QTRY_VERIFY_WITH_TIMEOUT(_window.findChild<vu::FloatingErrorDialog *>(), 10000);
        auto *dialog = _window.findChild<vu::FloatingErrorDialog *>();
        QCOMPARE(dialog->title(), QStringLiteral("Authorization Error"));
        QCOMPARE(dialog->message(), QStringLiteral("Unfortunately, there are no active subscriptions on this account"));
        QCOMPARE(_window.findChildren<vu::FloatingErrorDialog *>().size(), 1);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kRunVariable)) {
        // A journey step: the client's own name gives it the client's per-user directories.
        QCoreApplication::setApplicationName(QStringLiteral("VovorUri"));
        QApplication application(argc, argv);
        ClientRun run;
        return QTest::qExec(&run, argc, argv);
    }
    QApplication application(argc, argv);
    TestClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_client.moc"
