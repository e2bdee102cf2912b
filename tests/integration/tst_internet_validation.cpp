/*
 * Integration tests that run InternetValidationService and ConnectionValidationUsecase against
 * LoopbackHttpServer instances on the loopback interface. Each test starts a server and gives it a
 * fixed response, a handler or a delay. It then builds a service with the 300 ms header limit and
 * blocks on the returned task through test::await. It checks the boolean result and, where it
 * matters, the requests the server recorded. The data-driven slots get their rows from the
 * matching _data functions through QFETCH columns. The use-case tests also cover its cancelled
 * flag and its parallel check over several URLs.
 */
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"
#include "vpn_engine/InternetValidationService.h"

using namespace vu;
using namespace std::chrono_literals;
using Server = test::LoopbackHttpServer;

namespace {

// Every service here gets this limit. headersAfterTheLimit delays its answer to three times this
// value (900 ms), so a pass shows the probe gave up well before the server would have replied.
constexpr auto headerLimit = 300ms;

// A port nothing listens on.
quint16 closedPort()
{
    // The server listens on port 0 so the system picks a free port; the number is read before
    // probe is destroyed at the end of the scope, which stops the listening.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestInternetValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows place the boundary between 399 (accepted) and 404 (rejected); 204 shows an
    // empty-body success status also counts.
    void statusDecides_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("399") << 399 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }

    void statusDecides()
    {
        QFETCH(int, status);
        QFETCH(bool, expected);
        Server server;
        QVERIFY(server.start());
        // The response is status, body, content type and extra headers; the headers stay empty
        // here, while redirects fills them with a Location.
        server.setResponse({status, "page", "text/html", {}});
        InternetValidationService service(headerLimit);
        QCOMPARE(test::await(service.checkConnection(server.url().toString())), expected);
        // Exactly one recorded request, and it is a GET: the probe neither retries nor uses
        // another method.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
    }

    void redirects_data()
    {
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<bool>("expected");
        QTest::newRow("to 200") << 200 << true;
        QTest::newRow("to 404") << 404 << false;
        QTest::newRow("to 500") << 500 << false;
    }

    // Redirects are followed; the final page decides.
    void redirects()
    {
        QFETCH(int, finalStatus);
        QFETCH(bool, expected);
        Server server;
        QVERIFY(server.start());
        // The absolute, encoded URL of /final on this same server; it is captured by value so the
        // handler can hand it out as the redirect target.
        const QByteArray target = server.url(QStringLiteral("/final")).toEncoded();
        // Every path other than /final gets a 302 to target, so the first request to the root is
        // redirected exactly once.
        server.setHandler([target, finalStatus](const Server::Request &request) -> Server::Response {
            if (request.path() == "/final")
                return {finalStatus, "done", "text/html", {}};
            return {302, {}, "text/html", {{"Location", target}}};
        });
        InternetValidationService service(headerLimit);
        QCOMPARE(test::await(service.checkConnection(server.url().toString())), expected);
        // A 302 would by itself fall in the range statusDecides accepts, so the false rows show
        // the service follows the redirect and judges the second answer; the count of two is the
        // original request plus the redirected one.
        QCOMPARE(server.requests().size(), 2);
    }

    // Headers that come after the limit fail the probe, even though the server would answer.
    void headersAfterTheLimit()
    {
        Server server;
        QVERIFY(server.start());
        server.setResponse({200, "late", "text/html", {}});
        // The server holds its answer for 900 ms, three times the header limit.
        server.setDelay(headerLimit * 3);
        InternetValidationService service(headerLimit);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::await(service.checkConnection(server.url().toString())));
        // Finishing under 900 ms shows the probe stopped at about the limit rather than waiting
        // for the late headers.
        QVERIFY(clock.elapsed() < (headerLimit * 3).count());
    }

    void unreachable_data()
    {
        QTest::addColumn<QString>("url");
        // closedPort() gives a port whose listener has just closed, so the connection is refused.
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        QTest::newRow("not a URL") << QStringLiteral("::not a url::");
        QTest::newRow("unknown scheme") << QStringLiteral("gopher://127.0.0.1/");
    }

    void unreachable()
    {
        QFETCH(QString, url);
        InternetValidationService service(headerLimit);
        // None of these inputs reaches a server, and each must end in a false result.
        QVERIFY(!test::await(service.checkConnection(url)));
    }

    // After dispose(), exactly one later probe result becomes false; clear() drops the flag.
    void cancelledFlagIsConsumedOnce()
    {
        Server server;
        QVERIFY(server.start());
        server.setResponse({200, "ok", "text/html", {}});
        // Built with the service only; internetCheck also passes a URL list to the constructor.
        ConnectionValidationUsecase usecase(std::make_shared<InternetValidationService>(headerLimit));
        const QString url = server.url().toString();
        QVERIFY(test::await(usecase.fastCall(url)));
        // dispose() sets the cancelled flag; the very next fastCall returns false although the
        // server still answers 200.
        usecase.dispose();
        QVERIFY(!test::await(usecase.fastCall(url)));
        // That false result consumed the flag, so the third call below succeeds again.
        QVERIFY(!usecase.isCancelled());
        QVERIFY(test::await(usecase.fastCall(url)));
        usecase.dispose();
        // clear() drops a flag set by dispose() before any call consumes it, so the next call is
        // true.
        usecase.clear();
        QVERIFY(test::await(usecase.fastCall(url)));
    }

    // Three probes at once; yes if any answered; the answer comes only after the slowest.
    void internetCheck_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("expected");
        QTest::newRow("all fail") << QList<int> {500, 404, 503} << false;
        QTest::newRow("one answers") << QList<int> {500, 200, 503} << true;
    }

    void internetCheck()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, expected);
        Server servers[3];
        // The second server, at 150 ms, is the slowest of the three.
        const std::chrono::milliseconds delays[3] {20ms, 150ms, 80ms};
        QStringList urls;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(servers[i].start());
            // statuses[i] indexes the row's list, so each row must hold exactly three statuses.
            servers[i].setResponse({statuses[i], "x", "text/html", {}});
            servers[i].setDelay(delays[i]);
            urls.append(servers[i].url().toString());
        }
        ConnectionValidationUsecase usecase(std::make_shared<InternetValidationService>(headerLimit), urls);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(test::await(usecase.checkInternet()), expected);
        // In both rows the 150 ms server is the last to answer, so the result cannot come sooner;
        // in "one answers" that same server is the one returning 200.
        QVERIFY(clock.elapsed() >= 150);
        // Each probe URL was fetched once, with no retries.
        for (const Server &server : servers)
            QCOMPARE(server.requests().size(), 1);
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, which gives the network code an event loop without
// a GUI.
QTEST_GUILESS_MAIN(TestInternetValidation)
#include "tst_internet_validation.moc"
