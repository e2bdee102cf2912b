#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "AccountServer.h"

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
            // A moment later the VPN screen's route.
            QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("/vpn")), 5000);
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
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
