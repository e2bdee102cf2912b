// The substitute account server as the run command starts it.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/http/HttpService.h"
#include "support/TestAsync.h"

using namespace vu;

namespace {

// VOVORURI_BIN_DIR is fixed at build time, so the test starts the server binary built next to it.
QString serverPath()
{
    return QStringLiteral(VOVORURI_BIN_DIR "/vovoruri-account-server");
}

} // namespace

class TestAccountServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoFixtureServesTheProbe()
    {
        // Listening on port 0 lets the system pick a free port; it is closed again so the started
        // server can take it.
        QTcpServer free;
        QVERIFY(free.listen(QHostAddress::LocalHost, 0));
        const quint16 port = free.serverPort();
        free.close();
        QProcess server;
        server.start(serverPath(), {QStringLiteral("--port"), QString::number(port)});
        // The first output counts as the sign that the server is up, and it must name the loopback
        // address it listens on.
        QVERIFY(server.waitForReadyRead(10000));
        QVERIFY(server.readAllStandardOutput().contains("listening on http://127.0.0.1:"));

        const QUrl root(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        QCOMPARE(test::await(HttpService::get(root, {})).statusCode, 200);

        // The same port again: a clear message and a non-zero exit.
        QProcess second;
        second.start(serverPath(), {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(second.exitCode() != 0);
        QVERIFY(second.readAllStandardError().contains("cannot listen"));

        // The server runs until killed; waiting reaps it before the QProcess goes out of scope.
        server.kill();
        server.waitForFinished();
    }

    void badFixtureIsRefused_data()
    {
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<QByteArray>("message");
        // Each row pairs a fixture text with a fragment that the refusal printed on standard error
        // must contain.
        QTest::newRow("not json") << QByteArray("{") << QByteArray("not JSON");
        QTest::newRow("accounts") << QByteArray("{\"accounts\":{}}") << QByteArray("\"accounts\" must be an array");
        QTest::newRow("country") << QByteArray("{\"protocols\":[{\"name\":\"vless\",\"countries\":[{\"id\":1}]}]}") << QByteArray("countries");
        QTest::newRow("fault") << QByteArray("{\"faults\":{\"GET /profile\":{\"status\":99}}}") << QByteArray(".status");
    }
    void badFixtureIsRefused()
    {
        QFETCH(QByteArray, fixture);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("fixture.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fixture);
        file.close();
        QProcess server;
        // Port 0 avoids any fixed port; a refused fixture must end the process with exit code 2,
        // and the error text is printed if the fragment is missing.
        server.start(serverPath(), {QStringLiteral("--fixture"), file.fileName(), QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 2);
        const QByteArray error = server.readAllStandardError();
        QVERIFY2(error.contains(message), error.constData());
    }
};

QTEST_GUILESS_MAIN(TestAccountServer)
#include "tst_account_server.moc"
