#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace std::chrono_literals;

namespace {

// The real client with its per-user directories inside a temporary home.
struct Client
{
    QTemporaryDir home;
    QProcess process;

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Never touch the desktop's real proxy settings from a test.
        env.insert(QStringLiteral("VOVORURI_SYSTEM_PROXY"), QStringLiteral("none"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vovoruri.*.info=true"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VOVORURI_BIN_DIR "/VovorUri"), {});
        QVERIFY(process.waitForStarted());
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
