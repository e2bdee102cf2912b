/*
 * Tests the .env reader and the application settings. EnvFile::load reads key/value lines into the
 * values that Environment wraps, and a missing or blank file throws EnvFileException.
 * AppSettings::load starts from settings compiled into the program and overlays a JSON file when
 * one exists, throwing AppException when that file is malformed. Each test writes its fixtures
 * into a fresh temporary directory.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/platform/EnvFile.h"
#include "core/settings/AppSettings.h"

using namespace vu;

namespace {

// A file that cannot be fully written stops the run with qFatal instead of testing against a
// partial fixture. On success it returns the file's path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write fixture");
    return path;
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void envLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("dsn");
        QTest::newRow("plain") << QByteArray("SENTRY_DSN=https://k@o.example/1\n") << "https://k@o.example/1";
        // CRLF line ends are stripped, and only the first equals sign splits key from value.
        QTest::newRow("CRLF") << QByteArray("A=1\r\nSENTRY_DSN=https://k@o.example/1\r\n") << "https://k@o.example/1";
        QTest::newRow("value holds =") << QByteArray("SENTRY_DSN=https://k@h/1?a=b=c") << "https://k@h/1?a=b=c";
        // Comment lines, blank lines, lines without an equals sign and lines with an empty key are
        // skipped. Blanks around the key and the value are trimmed, leaving "x".
        QTest::newRow("comments, blanks, junk") << QByteArray("# deployment\n\n   \nnot a pair\n=orphan\nSENTRY_DSN = x \n") << "x";
        // Inside quotes a hash is part of the value, while unquoted " # prod" starts a comment and
        // the blank before it is dropped.
        QTest::newRow("quoted") << QByteArray("SENTRY_DSN=\"https://k@h/1 #x\"") << "https://k@h/1 #x";
        QTest::newRow("inline comment") << QByteArray("SENTRY_DSN=https://k@h/1 # prod") << "https://k@h/1";
        QTest::newRow("export prefix") << QByteArray("export SENTRY_DSN=abc") << "abc";
        QTest::newRow("later line wins") << QByteArray("SENTRY_DSN=a\nSENTRY_DSN=b") << "b";
        // A missing key and an empty value both give empty text.
        QTest::newRow("absent") << QByteArray("OTHER=1\n") << "";
        QTest::newRow("empty value") << QByteArray("SENTRY_DSN=\n") << "";
    }

    void envLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, dsn);
        QTemporaryDir dir;
        const Environment environment(EnvFile::load(writeFile(dir, QStringLiteral(".env"), content)));
        QCOMPARE(environment.sentryDsn(), dsn);
    }

    void missingOrEmptyEnvFileFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        // A missing file, an empty file and one holding only white space must all throw.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("only white space") << QByteArray(" \n\r\n") << true;
    }

    void missingOrEmptyEnvFileFails()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        // The "missing" row only forms the path and creates no file.
        const QString path = exists ? writeFile(dir, QStringLiteral(".env"), content) : dir.filePath(QStringLiteral(".env"));
        QVERIFY_THROWS_EXCEPTION(EnvFileException, EnvFile::load(path));
    }

    void bundledEnvFileLoads()
    {
        // The file compiled into the application holds the key, empty unless the build set it.
        const auto values = EnvFile::load(QStringLiteral(":/.env"));
        QVERIFY(values.contains(QStringLiteral("SENTRY_DSN")));
    }

    void settingsCompiledInAndOverridden()
    {
        QTemporaryDir dir;
        const AppSettings builtIn = AppSettings::load(dir.filePath(QStringLiteral("absent.json")));
        // With no override file the compiled-in values apply: an https base URL, six DoH resolver
        // addresses and a 16-character clash API secret.
        QVERIFY(builtIn.text(AppSettings::Keys::baseUrl).startsWith(QLatin1String("https://")));
        QCOMPARE(builtIn.textList(AppSettings::Keys::dohResolverAddresses).size(), 6);
        QCOMPARE(builtIn.text(AppSettings::Keys::clashApiSecret).size(), 16);

        const QString path = writeFile(dir, QStringLiteral("o.json"), "{\"baseUrl\": \"http://127.0.0.1:8080\"}");
        const AppSettings overridden = AppSettings::load(path);
        QCOMPARE(overridden.text(AppSettings::Keys::baseUrl), QStringLiteral("http://127.0.0.1:8080"));
        // The override replaces only the keys it names, so urlTestUrl keeps its built-in value.
        QCOMPARE(overridden.text(AppSettings::Keys::urlTestUrl), builtIn.text(AppSettings::Keys::urlTestUrl));
    }

    void brokenOverrideFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{baseUrl: x");
        QTest::newRow("not an object") << QByteArray("[1]");
        // Names are matched exactly, so "baseURL" counts as unknown and the load fails.
        QTest::newRow("unknown name") << QByteArray("{\"baseURL\": \"http://x\"}");
        // A value of the wrong type fails the load rather than being skipped.
        QTest::newRow("wrong type") << QByteArray("{\"baseUrl\": 5}");
    }

    void brokenOverrideFails()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(AppException, AppSettings::load(writeFile(dir, QStringLiteral("o.json"), content)));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
