#pragma once

// The real client as a separate process on a temporary home, and the substitute account server it talks
// to, answering from the test process.

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "AccountServer.h"

namespace vu::test {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;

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

// The substitute account server in this process, on an ephemeral loopback port.
struct AccountApi
{
    std::unique_ptr<AccountServer> server;
    QString base;
    Json extraSettings; // more keys of the client's settings (links, for example)

    AccountApi()
        : AccountApi(AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")))
    {
    }
    explicit AccountApi(const Json &fixture)
    {
        server = std::make_unique<AccountServer>(fixture);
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
        if (extraSettings.is_object())
            settings.update(extraSettings);
        return QByteArray::fromStdString(settings.dump());
    }
    void admin(const QByteArray &target, const Json &body)
    {
        server->call("POST", target, body);
    }
    // A token pair straight from the server, as the Telegram sign-in bot hands it over.
    QPair<QString, QString> tokenPair(const QString &email = QStringLiteral("anna@example.com"))
    {
        server->call("POST", "/auth/email-request", Json {{"email", email.toStdString()}});
        const Json tokens = server->call("POST", "/auth/email-login",
                                         Json {{"email", email.toStdString()}, {"code", server->emailCode(email).toStdString()}});
        return {QString::fromStdString(tokens["accessToken"].get<std::string>()),
                QString::fromStdString(tokens["refreshToken"].get<std::string>())};
    }
};

} // namespace vu::test
