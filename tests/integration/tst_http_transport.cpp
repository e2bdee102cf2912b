// The two HTTP transports against a small loopback server.

#include <QTcpServer>
#include <QTest>

#include "core/async/Launch.h"
#include "core/http/HttpService.h"
#include "core/http/HttpTransport.h"
#include "core/http/InterceptingHttpService.h"
#include "core/http/PlainHttpPost.h"
#include "support/FakeCrashReporter.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"

using namespace vu;
using Response = test::LoopbackHttpServer::Response;

namespace {

// A port nobody listens on.
quint16 closedPort()
{
    // Port 0 makes the system pick a free port; the server closes when destroyed at return, so
    // nothing listens on the number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestHttpTransport : public QObject
{
    Q_OBJECT

private:
    // Collects breadcrumbs and captured events; reset and reattached to the HttpService singleton
    // in each init.
    test::FakeCrashReporter _reporter;
    // Parented to the test object but deleted in cleanup, so each test gets a fresh server.
    test::LoopbackHttpServer *_server = nullptr;

private Q_SLOTS:
    void init()
    {
        // Cleared before being handed to the singleton, so counts start at zero.
        _reporter = {};
        HttpService::instance().setCrashReporter(&_reporter);
        _server = new test::LoopbackHttpServer(this);
        QVERIFY(_server->start());
    }
    void cleanup()
    {
        // The limits are global; restoring them here covers a test that stopped early on a failed
        // check.
        http::Limits::setCurrent(http::Limits::production());
        HttpService::instance().setCrashReporter(nullptr);
        delete _server;
    }

    void responseCarriesStatusHeadersAndDecodedBody()
    {
        // The body is Latin-1 bytes declared by the charset parameter; the body comparison below
        // shows decoding follows that charset.
        _server->setResponse(Response {418, QByteArray("\xe9t\xe9"), "text/plain; charset=ISO-8859-1", {{"X-Thing", "yes"}}});
        const HttpHeaders headers {{QStringLiteral("X-Custom"), QStringLiteral("1")}};
        const HttpResponse response = test::await(HttpService::get(_server->url(QStringLiteral("/a?token=secret")), headers));
        QCOMPARE(response.statusCode, 418);
        QCOMPARE(response.body, QStringLiteral("été"));
        // Header lookup ignores case, and the headers map holds the name in lower case.
        QCOMPARE(response.header(QStringLiteral("X-THING")), QStringLiteral("yes"));
        QVERIFY(response.headers.contains(QStringLiteral("x-thing")));
        QCOMPARE(_server->requests().first().header("x-custom"), QByteArray("1"));
        // No Authorization header is added when none is given.
        QVERIFY(_server->requests().first().header("authorization").isEmpty());

        // One breadcrumb per request, even for an error status.
        QCOMPARE(_reporter.breadcrumbs.size(), 1);
        const Breadcrumb crumb = _reporter.breadcrumbs.first();
        // The breadcrumb's URL has its query removed: it equals "/a" without the token.
        QCOMPARE(crumb.data.value(QStringLiteral("url")).toString(), _server->url(QStringLiteral("/a")).toString());
        QCOMPARE(crumb.data.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(crumb.data.value(QStringLiteral("status_code")).toInt(), 418);
        // A 418 answer is returned but not captured as an error event.
        QVERIFY(_reporter.captured.isEmpty());
    }

    void serverErrorIsReportedAndReturned()
    {
        _server->setResponse(Response {503, "{}", "application/json", {}});
        // A 503 is returned as a response, not thrown, and also captured once with the status in
        // its text.
        const HttpResponse response = test::await(HttpService::post(_server->url(), QStringLiteral("{}"), {}));
        QCOMPARE(response.statusCode, 503);
        QCOMPARE(_reporter.captured.size(), 1);
        QVERIFY(_reporter.captured.first().value.contains(QStringLiteral("503")));
    }

    void refusedConnection()
    {
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
        // A refused connection throws, and its capture carries a stack trace.
        QVERIFY_THROWS_EXCEPTION(HttpClientException, test::await(HttpService::get(nowhere, {})));
        QCOMPARE(_reporter.captured.size(), 1);
        QVERIFY(!_reporter.captured.first().stackTrace.isEmpty());

        // The one-shot POST passes the failure on without a report.
        QVERIFY_THROWS_EXCEPTION(HttpClientException, test::await(plainPost(nowhere, QStringLiteral("{}"), {})));
        // Still one capture: the one from the GET above.
        QCOMPARE(_reporter.captured.size(), 1);
    }

    void redirects()
    {
        _server->setHandler([this](const test::LoopbackHttpServer::Request &request) {
            if (request.path() == "/final")
                return Response {200, "done", "text/plain", {}};
            // Strips "/hop/" (five characters): "/hop/3" gives 3.
            const int hop = request.path().mid(5).toInt();
            // Every hop redirects to the next one with a 307.
            return Response {307, "{}", "application/json", {{"Location", _server->url(QStringLiteral("/hop/%1").arg(hop + 1)).toEncoded()}}};
        });
        // A POST sees the 307 itself.
        const HttpResponse posted = test::await(HttpService::post(_server->url(QStringLiteral("/hop/0")), QStringLiteral("{}"), {}));
        QCOMPARE(posted.statusCode, 307);
        QCOMPARE(posted.header(QStringLiteral("location")), _server->url(QStringLiteral("/hop/1")).toString());
        const HttpResponse plain = test::await(plainPost(_server->url(QStringLiteral("/hop/0")), QStringLiteral("{}"), {}));
        // The one-shot POST also returns the 307 without following it.
        QCOMPARE(plain.statusCode, 307);

        // A GET follows five hops, not six.
        _server->setHandler([this](const test::LoopbackHttpServer::Request &request) {
            const int hop = request.path().mid(5).toInt();
            // From /hop/0 the answer at /hop/5 takes five redirects; from /hop/-1 it would take
            // six, so that request throws.
            if (hop == 5 && request.path().startsWith("/hop/"))
                return Response {200, "done", "text/plain", {}};
            return Response {302, "", "text/plain", {{"Location", _server->url(QStringLiteral("/hop/%1").arg(hop + 1)).toEncoded()}}};
        });
        QCOMPARE(test::await(HttpService::get(_server->url(QStringLiteral("/hop/0")), {})).body, QStringLiteral("done"));
        QVERIFY_THROWS_EXCEPTION(HttpClientException, test::await(HttpService::get(_server->url(QStringLiteral("/hop/-1")), {})));
    }

    void redirectToAnotherOriginIsNotFollowed_data()
    {
        QTest::addColumn<QString>("elsewhere"); // where the redirect points
        QTest::newRow("another port") << "port";
        QTest::newRow("another host") << "host";
        QTest::newRow("another scheme") << "scheme";
    }

    // The bearer token goes with the request's headers: a redirect may only keep it on its origin.
    void redirectToAnotherOriginIsNotFollowed()
    {
        QFETCH(QString, elsewhere);
        test::LoopbackHttpServer other;
        QVERIFY(other.start(elsewhere == QLatin1String("host") ? QHostAddress(QStringLiteral("127.0.0.2"))
                                                               : QHostAddress::LocalHost));
        QUrl target = other.url(QStringLiteral("/moved"));
        // Same host and port as the first server, only the scheme differs.
        if (elsewhere == QLatin1String("scheme")) {
            target = _server->url(QStringLiteral("/moved"));
            target.setScheme(QStringLiteral("https"));
        }
        // Every request gets a 307 pointing at the other origin.
        _server->setResponse(Response {307, "{}", "application/json", {{"Location", target.toEncoded()}}});
        const HttpHeaders headers {{QStringLiteral("Authorization"), QStringLiteral("Bearer at-secret")}};
        QString failure;
        try {
            // The query carries "query-secret", so the check below covers both the token and the
            // query.
            test::await(HttpService::get(_server->url(QStringLiteral("/profile?q=query-secret")), headers));
        } catch (const HttpClientException &e) {
            failure = e.message();
        }
        QVERIFY2(failure.contains(QLatin1String("another origin")), qPrintable(failure));
        // The error message names neither the bearer token nor the query.
        QVERIFY(!failure.contains(QLatin1String("secret")));
        // Gives a late follow time to show up before the connections are counted.
        test::spin(std::chrono::milliseconds(50));
        QCOMPARE(other.connectionCount(), 0);
        QCOMPARE(_server->connectionCount(), 1); // not even another scheme on the same port
        // Only the first request was ever sent.
        QCOMPARE(_server->requests().size(), 1);
        // Reported like any request the client could not complete.
        QCOMPARE(_reporter.captured.size(), 1);

        // The same origin is followed, the token with it.
        _server->setHandler([this](const test::LoopbackHttpServer::Request &request) {
            if (request.path() == "/moved")
                return Response {200, "{}", "application/json", {}};
            // A relative Location resolves against the same origin.
            return Response {307, "{}", "application/json", {{"Location", "/moved"}}};
        });
        QCOMPARE(test::await(HttpService::get(_server->url(QStringLiteral("/profile")), headers)).statusCode, 200);
        // The followed request still carries the bearer token.
        QCOMPARE(_server->requests().last().header("authorization"), QByteArray("Bearer at-secret"));
    }

    void sameOriginIgnoresCaseAndDefaultPorts_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // Host case and an explicit default port (443 for https, 80 for http) do not change the
        // origin.
        QTest::newRow("default port spelt out") << "https://api.example.test/x" << "https://API.example.test:443/y" << true;
        QTest::newRow("http default") << "http://127.0.0.1/a" << "http://127.0.0.1:80/b" << true;
        QTest::newRow("https to http") << "https://api.example.test/" << "http://api.example.test/" << false;
        QTest::newRow("http to https") << "http://127.0.0.1:8080/" << "https://127.0.0.1:8080/" << false;
        QTest::newRow("port") << "http://127.0.0.1:8080/" << "http://127.0.0.1:8081/" << false;
        // A subdomain is a different host.
        QTest::newRow("subdomain") << "https://api.example.test/" << "https://evil.api.example.test/" << false;
    }

    void sameOriginIgnoresCaseAndDefaultPorts()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(http::sameOrigin(QUrl(a), QUrl(b)), same);
    }

    void answersAboveTheLimitAreCutOff_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<bool>("endless");
        QTest::newRow("GET, too large announced") << false << false;
        QTest::newRow("GET, endless body") << false << true;
        QTest::newRow("one-shot POST, too large announced") << true << false;
        QTest::newRow("one-shot POST, endless body") << true << true;
    }

    void answersAboveTheLimitAreCutOff()
    {
        QFETCH(bool, post);
        QFETCH(bool, endless);
        // The production limit is 4 × 1024 × 1024 = 4194304 bytes.
        QCOMPARE(http::Limits::production().maxResponseBytes, 4 * 1024 * 1024);
        http::Limits small;
        // 64 × 1024 = 65536, the number the error message must name.
        small.maxResponseBytes = 64 * 1024;
        http::Limits::setCurrent(small);
        // One byte over: 65537 bytes.
        Response answer {200, QByteArray(small.maxResponseBytes + 1, 'x'), "application/json", {}};
        if (endless)
            answer.delivery = test::LoopbackHttpServer::Delivery::Endless;
        _server->setResponse(answer);

        QString failure;
        try {
            // A 5-second limit on the wait, so a transfer that is never cut off ends the test
            // instead of hanging it.
            if (post)
                test::await(plainPost(_server->url(), QStringLiteral("{}"), {}), std::chrono::seconds(5));
            else
                test::await(HttpService::get(_server->url(), {}), std::chrono::seconds(5));
        } catch (const HttpClientException &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.contains(QLatin1String("larger than 65536 bytes")), qPrintable(failure));
        // An endless transfer ended: the connection is closed, not drained. (An announced size over the limit
        // may already have arrived whole before the client looks, and then the connection may stay open.)
        if (endless)
            QTRY_COMPARE(_server->closedConnectionCount(), 1);

        // An answer of exactly the limit still arrives whole.
        _server->setResponse(Response {200, QByteArray(small.maxResponseBytes, 'y'), "application/json", {}});
        // Exactly 65536 bytes still arrive whole.
        const HttpResponse whole = post ? test::await(plainPost(_server->url(), QStringLiteral("{}"), {}))
                                        : test::await(HttpService::get(_server->url(), {}));
        QCOMPARE(whole.body.size(), small.maxResponseBytes);
        http::Limits::setCurrent(http::Limits::production());
    }

    void abortEndsTheTransferWithoutAReport()
    {
        // The request stays open until it is aborted.
        _server->setNeverAnswer(true);
        auto abort = std::make_shared<http::RequestAbort>();
        bool failed = false;
        // Values go in as parameters, not lambda captures, so they live in the coroutine frame
        // after the temporary lambda is gone.
        launch([](QUrl url, std::shared_ptr<http::RequestAbort> a, bool *f) -> QCoro::Task<void> {
            try {
                co_await HttpService::get(url, {}, a);
            } catch (const HttpClientException &) {
                *f = true;
            }
        }(_server->url(), abort, &failed));
        // Waiting for the request to arrive ensures the abort hits a transfer in progress.
        QTRY_COMPARE(_server->requests().size(), 1);
        abort->abort();
        QTRY_VERIFY(failed);
        QTRY_COMPARE(_server->closedConnectionCount(), 1);
        // An abort is not captured as an error.
        QVERIFY(_reporter.captured.isEmpty());
        // Abandoned before it starts: nothing is sent.
        QVERIFY_THROWS_EXCEPTION(HttpClientException, test::await(plainPost(_server->url(), QStringLiteral("{}"), {}, abort)));
        // The abort was already triggered, so the one-shot POST throws without sending: still one
        // request.
        QCOMPARE(_server->requests().size(), 1);
    }

    void bodyCutShortIsATransportFailure_data()
    {
        QTest::addColumn<bool>("post");
        QTest::newRow("GET") << false;
        QTest::newRow("one-shot POST") << true;
    }

    void bodyCutShortIsATransportFailure()
    {
        QFETCH(bool, post);
        // CutShort ends the body before its full length arrives.
        _server->setResponse(Response {200, "{\"accessToken\":\"at\",\"refreshToken\":\"rt\"}", "application/json", {},
                                       test::LoopbackHttpServer::Delivery::CutShort});
        if (post)
            QVERIFY_THROWS_EXCEPTION(HttpClientException, test::await(plainPost(_server->url(), QStringLiteral("{}"), {})));
        else
            QVERIFY_THROWS_EXCEPTION(HttpClientException, test::await(HttpService::get(_server->url(), {})));
        // An error status with its whole body is still an answer.
        _server->setResponse(Response {404, "{}", "application/json", {}});
        // A 404 with its whole body is returned, not thrown.
        QCOMPARE(test::await(HttpService::get(_server->url(), {})).statusCode, 404);
    }

    void noCookiesTravel()
    {
        // Every answer sets a cookie; none of the three requests may carry one back.
        _server->setResponse(Response {200, "{}", "application/json", {{"Set-Cookie", "session=from-server; Path=/"}}});
        test::await(HttpService::get(_server->url(QStringLiteral("/first")), {}));
        test::await(HttpService::post(_server->url(QStringLiteral("/second")), QStringLiteral("{}"), {}));
        test::await(HttpService::get(_server->url(QStringLiteral("/third")), {}));
        QCOMPARE(_server->requests().size(), 3);
        for (const auto &request : _server->requests())
            QVERIFY2(request.header("cookie").isEmpty(), request.target.constData());
    }

    void interceptingServiceIsSetOnce()
    {
        InterceptingHttpService service;
        // Defaults of a new service: 30000ms connect timeout, empty base URL, three interceptors.
        QCOMPARE(service.client().connectTimeout, std::chrono::milliseconds(30000));
        QCOMPARE(service.client().baseUrl, QString());
        QCOMPARE(service.client().interceptors.size(), 3);
        // Setting the client again throws AppException.
        QVERIFY_THROWS_EXCEPTION(AppException, service.setClient({}));
    }
};

// Unlike the first-launch tests, runs without a GUI application object.
QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_http_transport.moc"
