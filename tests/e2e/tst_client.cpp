#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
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
    QString program = QStringLiteral(VOVORURI_BIN_DIR "/VovorUri");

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
    void start(const QByteArray &settings = {}, const QStringList &arguments = {})
    {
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
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
    }

    // Starts the client once more on this home, as the desktop does to hand over a link, and waits for that
    // start to end. Its exit code, or -1 when it did not end by itself; `said` gets what it printed.
    int startAgain(const QStringList &arguments, QString *said = nullptr)
    {
        QProcess again;
        again.setProcessEnvironment(environment());
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start(program, arguments);
        // The running client may call the account server, which answers from this process's event loop.
        QDeadlineTimer deadline(15s);
        while (again.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (again.state() != QProcess::NotRunning) {
            again.kill();
            again.waitForFinished();
            return -1;
        }
        if (said)
            *said = QString::fromUtf8(again.readAll());
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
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

    // How often the output so far holds `text` (reads what has arrived).
    qsizetype count(const QString &text)
    {
        said(QString());
        return output.count(text);
    }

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
    // A token pair straight from the server, as the Telegram sign-in bot hands it over.
    QPair<QString, QString> tokenPair(const QString &email = QStringLiteral("anna@example.com"))
    {
        const auto post = [this](const QByteArray &target, const Json &body) {
            const auto response = server->handle("POST", target, {}, QByteArray::fromStdString(body.dump()), QHostAddress::LocalHost);
            return Json::parse(response.body.toStdString());
        };
        post("/auth/email-request", Json {{"email", email.toStdString()}});
        const auto codeResponse = server->handle("GET", "/_test/email-code?email=" + QUrl::toPercentEncoding(email), {}, {},
                                                 QHostAddress::LocalHost);
        const std::string code = Json::parse(codeResponse.body.toStdString())["code"].get<std::string>();
        const Json tokens = post("/auth/email-login", Json {{"email", email.toStdString()}, {"code", code}});
        return {QString::fromStdString(tokens["accessToken"].get<std::string>()),
                QString::fromStdString(tokens["refreshToken"].get<std::string>())};
    }
};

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
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("/vpn")), 10000);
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

        const QStringList ignored {
            QStringLiteral("vovoruri://app/login?accessToken=%1").arg(spare.first),
            loginLink(spare, QStringLiteral("/login/")),
            loginLink(spare, QStringLiteral("/Login")),
        };
        for (const QString &link : ignored)
            QCOMPARE(client.startAgain({link}), 0);
        QTRY_COMPARE(client.count(QStringLiteral("Получен deep link:")), 3);
        QTest::qWait(300);
        QVERIFY(client.said(QString()));
        QVERIFY(storedSession(client).isEmpty());
        QVERIFY(!client.output.contains(QLatin1String("Login link: going to")));

        // Signed in with one pair; a revoked pair does not undo it.
        QCOMPARE(client.startAgain({loginLink(working)}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.said(QStringLiteral("Login link: going to")), 10000);
        const QByteArray session = storedSession(client);
        QVERIFY(!session.isEmpty());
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
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
