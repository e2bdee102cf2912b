#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "AccountServer.h"
#include "e2e/InProcessClient.h"
#include "features/vpn/presentation/VpnScreen.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"
#include "support/DemoVpnServer.h"
#include "support/LoopbackHttpServer.h"
#include "ui/ActionButton.h"
#include "ui/FloatingErrorDialog.h"

using namespace std::chrono_literals;
using vu::accountserver::AccountServer;
using Json = nlohmann::ordered_json;

namespace {

// The real client with its per-user directories inside a temporary home.
struct Client
{
    QTemporaryDir home;
    QProcess process;
    QString output;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Never touch the desktop's real proxy settings from a test.
        env.insert(QStringLiteral("VOVORURI_SYSTEM_PROXY"), QStringLiteral("none"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vovoruri.*.info=true"));
        return env;
    }

    // `settings`: the settings file put beside a copy of the client (none: the built-in settings).
    void start(const QByteArray &settings = {})
    {
        QString program = QStringLiteral(VOVORURI_BIN_DIR "/VovorUri");
        if (!settings.isEmpty()) {
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral("bin")));
            const QString copy = path(QStringLiteral("bin/VovorUri"));
            QVERIFY(QFile::copy(program, copy));
            QFile file(path(QStringLiteral("bin/vovoruri.settings.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
            program = copy;
        }
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        QVERIFY(process.waitForStarted());
    }

    // Whether the output so far holds `text` (reads what has arrived).
    bool said(const QString &text)
    {
        output += QString::fromUtf8(process.readAll());
        return output.contains(text);
    }

    // Runs the demo session tool on this home.
    int demoSession(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(VOVORURI_BIN_DIR "/vovoruri-demo-session"), arguments);
        // The account server answers from this process's event loop.
        QDeadlineTimer deadline(20s);
        while (tool.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        const QByteArray said = tool.readAll();
        if (tool.exitCode() != 0)
            qWarning().noquote() << said;
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QString path(const QString &relative) const { return QDir(home.path()).filePath(relative); }

    ~Client()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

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

// The substitute account server in this process, on an ephemeral loopback port.
struct AccountApi
{
    std::unique_ptr<AccountServer> server;
    QString base;

    AccountApi()
    {
        server = std::make_unique<AccountServer>(
            AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")));
        const quint16 port = server->listen(QHostAddress::LocalHost, 0);
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
    // Settings that point the client at this server, with the server's home page as the only probe that answers.
    QByteArray clientSettings() const
    {
        Json settings;
        settings["baseUrl"] = base.toStdString();
        settings["probeUrlInternational"] = "http://127.0.0.1:9/";
        settings["probeUrlDomestic"] = "http://127.0.0.1:9/";
        settings["probeUrlCabinet"] = (base + QStringLiteral("/")).toStdString();
        return QByteArray::fromStdString(settings.dump());
    }
    void admin(const QByteArray &target, const Json &body)
    {
        server->handle("POST", target, {}, QByteArray::fromStdString(body.dump()), QHostAddress::LocalHost);
    }
};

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
            QVERIFY(client.said(QString()));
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

QTEST_MAIN(TestClient)
#include "tst_client.moc"
