/*
 * Integration tests for SentryCrashReporter that run it against a local HTTP server and read back
 * what it sends. Before each test, init() starts a fresh loopback server and a temporary pending
 * directory, and cleanup() destroys both. Each test builds a reporter from config() and awaits
 * init() with a production-style options callback and an app coroutine. It then reads the server's
 * recorded requests through parseEnvelope(). Fatal-error cases run a separate crash_child process
 * that leaves a record in the pending directory, which the next reporter start is expected to send
 * once and delete.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "core/async/ErrorSink.h"
#include "core/errors/AppException.h"
#include "core/platform/BuildInfo.h"
#include "core/platform/FatalErrorTrap.h"
#include "core/platform/SentryCrashReporter.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"

using namespace std::chrono_literals;
using namespace vu;
using Json = nlohmann::ordered_json;

// External linkage and no inlining, so the frames carry these names.
[[gnu::noinline]] void reporterTestThrowSite()
{
    // The message is asserted verbatim as the exception value, and is replaced by the scrubbing
    // test.
    throw AppException(QStringLiteral("Failed to fetch user data"));
}

[[gnu::noinline]] void reporterTestCaller()
{
    // The caller and throw-site frame names are looked up in the captured stack, and the caller
    // must come first.
    reporterTestThrowSite();
    // Keeps the call from being the last instruction, so the compiler cannot turn it into a tail
    // jump that would drop this frame from the stack.
    asm volatile("");
}

namespace {

// One message seen by the capture handler; category is empty when the logging context has none.
struct LogLine
{
    QString category;
    QtMsgType type;
    QString message;
};

// Collects what reaches the developer log while it lives; still prints it.
class LogCapture
{
public:
    // _active is set before the handler is installed, so the first forwarded message already finds
    // an instance to record into.
    LogCapture()
    {
        _active = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // Restores whatever handler was active before, ending capture; messages after this are no
        // longer recorded.
        qInstallMessageHandler(_previous);
        _active = nullptr;
    }

    QList<LogLine> lines;

    // Matches the category exactly and counts only QtWarningMsg, so critical or info messages in
    // the same category are not included.
    QList<LogLine> warningsOf(const QString &category) const
    {
        QList<LogLine> out;
        for (const LogLine &line : lines) {
            if (line.category == category && line.type == QtWarningMsg)
                out.append(line);
        }
        return out;
    }

    // Concatenates every message, whatever its category or type, each ending in a newline; tests
    // use it for substring checks such as the DSN key never appearing.
    QString all() const
    {
        QString out;
        for (const LogLine &line : lines)
            out += line.message + QLatin1Char('\n');
        return out;
    }

private:
    // Records first, then forwards to the previously installed handler when there is one, so
    // captured messages are still printed.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (_active)
            _active->lines.append(
                { QString::fromUtf8(context.category ? context.category : ""), type, message });
        if (_active && _active->_previous)
            _active->_previous(type, context, message);
    }

    // A Qt message handler is a bare function pointer with no user data, so the live capture is
    // reached through this static.
    static inline LogCapture *_active = nullptr;
    QtMessageHandler _previous = nullptr;
};

// One parsed envelope: the header line, the single item header, the item's payload bytes and that
// payload parsed as the event.
struct Envelope
{
    Json header;
    Json itemHeader;
    Json event;
    QByteArray payload;
};

// Expects a header JSON line, an item-header JSON line, then the payload; for "{h}\n{i}\n{e}"
// first is 3, second is 7 and the payload starts at 8. Throws std::runtime_error when either
// newline is missing, and Json::parse throws on malformed JSON.
Envelope parseEnvelope(const QByteArray &body)
{
    Envelope envelope;
    const qsizetype first = body.indexOf('\n');
    const qsizetype second = body.indexOf('\n', first + 1);
    if (first < 0 || second < 0)
        throw std::runtime_error("not an envelope");
    envelope.header = Json::parse(body.left(first).toStdString());
    envelope.itemHeader = Json::parse(body.mid(first + 1, second - first - 1).toStdString());
    // A missing length gives -1, and QByteArray::mid with a negative length takes everything to
    // the end.
    const auto length = envelope.itemHeader.value("length", qsizetype(-1));
    envelope.payload = body.mid(second + 1, length);
    envelope.event = Json::parse(envelope.payload.toStdString());
    return envelope;
}

// Any non-string value, including null, becomes an empty QString, so a missing field fails a
// comparison instead of throwing on get.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Position of the first frame whose function mentions `name`, or -1.
qsizetype frameIndex(const Json &frames, const QString &name)
{
    for (qsizetype i = 0; i < qsizetype(frames.size()); ++i) {
        // Substring match, so a symbolized name with namespace or argument list still counts; a
        // frame with no function field becomes null, hence empty, and never matches.
        if (text(frames[i].value("function", Json())).contains(name))
            return i;
    }
    return -1;
}

QString framesText(const Json &frames)
{
    // Indented dump used only as the failure message when a frame-order check fails.
    return QString::fromStdString(frames.dump(1));
}

// Every field set here is read back from reporter.options() in capturedErrorArrivesAsEnvelope, and
// environment and dist reappear in the sent event.
CrashReporterOptions productionOptions(const QString &dsn)
{
    CrashReporterOptions options;
    options.dsn = dsn;
    options.enableTracing = true;
    options.tracesSampleRate = 1.0;
    options.environment = QStringLiteral("production");
    options.dist = QStringLiteral("VovorUri-production");
    options.diagnosticLevel = QtWarningMsg;
    options.attachThreads = true;
    options.enableAutoNativeBreadcrumbs = true;
    options.enableTimeToFullDisplayTracing = true;
    return options;
}

// The DSN is captured by value, so the callback stays usable after this returns; it overwrites the
// whole options struct rather than patching it.
CrashReporter::OptionsConfiguration configureWith(QString dsn)
{
    return [dsn](CrashReporterOptions &options) {
        options = productionOptions(dsn);
    };
}

// Completes at once, for tests that only need the reporter initialized before acting on it.
CrashReporter::AppRunner idleApp()
{
    return []() -> QCoro::Task<void> {
        co_return;
    };
}

// Throws through the two noinline functions above and describes the exception in the handler. The
// default mechanism "coroutine" is what capturedErrorArrivesAsEnvelope expects in mechanism.type.
CapturedError thrownError(QString mechanism = QStringLiteral("coroutine"))
{
    try {
        reporterTestCaller();
    } catch (...) {
        return describeError(std::current_exception(), StackTrace::capture(), std::move(mechanism));
    }
    return {};
}

} // namespace

// Server and pending directory are rebuilt for every test function, so request counts and records
// never carry over between tests.
class TestCrashReporter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::LoopbackHttpServer> _server;
    std::unique_ptr<QTemporaryDir> _pending;

    // The release is fixed so events can be told apart from a crashed child's release, and
    // sendTimeout is lowered only by the unresponsive-endpoint test.
    SentryCrashReporterConfig config(std::chrono::milliseconds sendTimeout = 2s) const
    {
        SentryCrashReporterConfig c;
        c.release = QStringLiteral("VovorUri@2.3.4+56");
        c.pendingDirectory = _pending->path();
        c.sendTimeout = sendTimeout;
        return c;
    }

    // Public key "publickey" on the loopback server's port; the path's last segment is the
    // project, so "/sentry/42" is expected at "/sentry/api/42/envelope/".
    QString dsn(const QString &path = QStringLiteral("/42")) const
    {
        return QStringLiteral("http://publickey@127.0.0.1:%1%2").arg(_server->port()).arg(path);
    }

    // Throws unless exactly one request arrived, so a duplicate or missing send fails the test
    // rather than checking the wrong envelope.
    Envelope onlyEnvelope() const
    {
        if (_server->requests().size() != 1)
            throw std::runtime_error("expected exactly one request");
        return parseEnvelope(_server->requests().first().body);
    }

    // Returns an empty string only when the child dies by crash within 20 seconds; a normal exit,
    // whatever its code, returns a message. The child gets the mode and the pending directory, and
    // its stderr is forwarded to this process.
    QString runCrashChild(const QString &mode)
    {
        QProcess child;
        child.setProgram(QStringLiteral(VOVORURI_BIN_DIR "/crash_child"));
        child.setArguments({ mode, _pending->path() });
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        if (!child.waitForFinished(20000))
            return QStringLiteral("the child did not finish");
        if (child.exitStatus() != QProcess::CrashExit)
            return QStringLiteral("the child exited with %1 instead of dying").arg(child.exitCode());
        return {};
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<test::LoopbackHttpServer>();
        // A failed QVERIFY here aborts init, and the test function is reported as failed without
        // running.
        QVERIFY(_server->start());
        _pending = std::make_unique<QTemporaryDir>();
        QVERIFY(_pending->isValid());
    }

    void cleanup()
    {
        _server.reset();
        // Destroying the QTemporaryDir removes the pending directory and any records left in it.
        _pending.reset();
    }

    void capturedErrorArrivesAsEnvelope()
    {
        SentryCrashReporter reporter(config());
        bool enabledWhenAppRan = false;
        auto app = [&]() -> QCoro::Task<void> {
            // Read inside the app coroutine to show init has enabled the client before it runs the
            // app.
            enabledWhenAppRan = reporter.isEnabled();
            // Adds five more than the cap, i from 0 to maxBreadcrumbs + 4, so the oldest five must
            // be dropped.
            for (int i = 0; i < SentryCrashReporter::maxBreadcrumbs + 5; ++i) {
                Breadcrumb crumb;
                crumb.type = QStringLiteral("navigation");
                crumb.category = QStringLiteral("navigation");
                crumb.message = QStringLiteral("crumb %1").arg(i);
                crumb.data
                    = { { QStringLiteral("to"), QStringLiteral("/vpn") }, { QStringLiteral("step"), i } };
                reporter.addBreadcrumb(crumb);
            }
            // Capturing inside the app means the send happens during the awaited init call.
            co_await reporter.captureException(thrownError());
        };
        test::await(reporter.init(configureWith(dsn(QStringLiteral("/sentry/42"))), app));
        QVERIFY(enabledWhenAppRan);

        // What the program configured is what the client keeps.
        QCOMPARE(reporter.options().tracesSampleRate, 1.0);
        QVERIFY(reporter.options().enableTracing && reporter.options().attachThreads
            && reporter.options().enableAutoNativeBreadcrumbs
            && reporter.options().enableTimeToFullDisplayTracing);
        QCOMPARE(reporter.options().diagnosticLevel, QtWarningMsg);

        // QTRY polls with the event loop running, which lets the asynchronous send reach the
        // server.
        QTRY_COMPARE(_server->requests().size(), 1);
        const auto &request = _server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/sentry/api/42/envelope/"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-sentry-envelope"));
        // The client string carries the build's VOVORURI_VERSION, and only the public key from the
        // DSN appears.
        QCOMPARE(request.header("X-Sentry-Auth"),
            QByteArray("Sentry sentry_version=7, sentry_client=vovoruri/" VOVORURI_VERSION
                       ", sentry_key=publickey"));

        const Envelope envelope = onlyEnvelope();
        const Json &event = envelope.event;
        // 32 lowercase hex characters, the form required for both event_id and trace_id.
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(hex32.match(text(event["event_id"])).hasMatch());
        QCOMPARE(text(envelope.header["event_id"]), text(event["event_id"]));
        QCOMPARE(text(envelope.header["dsn"]), dsn(QStringLiteral("/sentry/42")));
        QVERIFY(QDateTime::fromString(text(envelope.header["sent_at"]), Qt::ISODateWithMs).isValid());
        QCOMPARE(text(envelope.itemHeader["type"]), QStringLiteral("event"));
        // The item header's length must equal the payload byte count that parseEnvelope actually
        // sliced.
        QCOMPARE(envelope.itemHeader["length"].get<qsizetype>(), envelope.payload.size());

        QCOMPARE(text(event["platform"]), QStringLiteral("native"));
        QCOMPARE(text(event["level"]), QStringLiteral("error"));
        QCOMPARE(text(event["environment"]), QStringLiteral("production"));
        QCOMPARE(text(event["dist"]), QStringLiteral("VovorUri-production"));
        QCOMPARE(text(event["release"]), QStringLiteral("VovorUri@2.3.4+56"));
        QCOMPARE(text(event["sdk"]["name"]), QStringLiteral("vovoruri.crash"));
        QVERIFY(QDateTime::fromString(text(event["timestamp"]), Qt::ISODateWithMs).isValid());
        QVERIFY(!text(event["contexts"]["os"]["name"]).isEmpty());
        QCOMPARE(text(event["contexts"]["app"]["app_version"]), QStringLiteral(VOVORURI_VERSION));
        QVERIFY(hex32.match(text(event["contexts"]["trace"]["trace_id"])).hasMatch());
        // The span id is checked only for a length of 16 characters.
        QCOMPARE(text(event["contexts"]["trace"]["span_id"]).size(), 16);

        const Json &exception = event["exception"]["values"][0];
        QCOMPARE(text(exception["type"]), QStringLiteral("Exception"));
        QCOMPARE(text(exception["value"]), QStringLiteral("Failed to fetch user data"));
        QCOMPARE(text(exception["mechanism"]["type"]), QStringLiteral("coroutine"));
        // Reported as unhandled even though the test captured it explicitly.
        QCOMPARE(exception["mechanism"]["handled"].get<bool>(), false);
        const Json &frames = exception["stacktrace"]["frames"];
        const qsizetype caller = frameIndex(frames, QStringLiteral("reporterTestCaller"));
        const qsizetype throwSite = frameIndex(frames, QStringLiteral("reporterTestThrowSite"));
        // Outermost first: the caller comes before the frame that threw.
        QVERIFY2(caller >= 0 && throwSite > caller, qPrintable(framesText(frames)));
        // Every frame's address must be a hex string with a 0x prefix.
        for (const Json &frame : frames)
            QVERIFY(text(frame["instruction_addr"]).startsWith(QLatin1String("0x")));

        const Json &threads = event["threads"]["values"];
        // Exactly one thread is attached: the crashed, current one, whose id must match the
        // exception's thread_id.
        QCOMPARE(threads.size(), size_t(1));
        QVERIFY(threads[0]["crashed"].get<bool>() && threads[0]["current"].get<bool>());
        QCOMPARE(threads[0]["id"].get<quint64>(), exception["thread_id"].get<quint64>());

        // Only the newest breadcrumbs, oldest of them first.
        const Json &crumbs = event["breadcrumbs"]["values"];
        // With the cap evidently 100 here, crumbs 0 to 104 leave 5 to 104; the last one's data
        // keeps the string and the integer step.
        QCOMPARE(crumbs.size(), size_t(SentryCrashReporter::maxBreadcrumbs));
        QCOMPARE(text(crumbs.front()["message"]), QStringLiteral("crumb 5"));
        QCOMPARE(text(crumbs.back()["message"]), QStringLiteral("crumb 104"));
        QCOMPARE(text(crumbs.back()["category"]), QStringLiteral("navigation"));
        QCOMPARE(text(crumbs.back()["data"]["to"]), QStringLiteral("/vpn"));
        QCOMPARE(crumbs.back()["data"]["step"].get<int>(), 104);
    }

    void secretsNeverLeaveScrubbed()
    {
        SentryCrashReporter reporter(config());
        test::await(reporter.init(configureWith(dsn()), idleApp()));

        Breadcrumb link;
        // The secrets sit in a deep-link query, so the whole query string must be replaced.
        link.message = QStringLiteral(
            "deep link vovoruri://login?accessToken=SECRET-access&refreshToken=SECRET-refresh");
        reporter.addBreadcrumb(link);
        Breadcrumb http;
        http.type = QStringLiteral("http");
        // Covers a bearer header, a code, a share link, a query with an encoded email and a
        // non-string status; only url and status_code are compared below, and the others are
        // covered by the body check.
        http.data = { { QStringLiteral("Authorization"), QStringLiteral("Bearer SECRET-bearer") },
            { QStringLiteral("code"), QStringLiteral("SECRET-code-482913") },
            { QStringLiteral("shareLink"), QStringLiteral("trojan://SECRET-pass@example.com:443") },
            { QStringLiteral("url"), QStringLiteral("https://api.vovoruri.com/auth/login?email=a%40b.c") },
            { QStringLiteral("status_code"), 500 } };
        reporter.addBreadcrumb(http);

        CapturedError error = thrownError();
        error.value = QStringLiteral(
            "POST https://api.vovoruri.com/auth/refresh-token failed: {\"refreshToken\":\"SECRET-json\"}; "
            "Authorization: Bearer SECRET-header; key vless://SECRET-uuid@1.2.3.4:443?security=tls#Home");
        test::await(reporter.captureException(error));

        QTRY_COMPARE(_server->requests().size(), 1);
        const QByteArray body = _server->requests().first().body;
        // The raw body is searched, so a secret surviving in any field, header or crumb fails the
        // test.
        QVERIFY2(!body.contains("SECRET"), body.constData());
        const Json event = onlyEnvelope().event;
        // The JSON value, the bearer token and the whole vless URI are filtered, while the
        // surrounding text and the request URL stay.
        QCOMPARE(text(event["exception"]["values"][0]["value"]),
            QStringLiteral(
                "POST https://api.vovoruri.com/auth/refresh-token failed: "
                "{\"refreshToken\":\"[Filtered]\"}; Authorization: Bearer [Filtered]; key [Filtered]"));
        const Json &crumbs = event["breadcrumbs"]["values"];
        // Breadcrumbs keep their order, so index 0 is the deep link and index 1 is the http crumb.
        QCOMPARE(text(crumbs[0]["message"]), QStringLiteral("deep link vovoruri://login?[Filtered]"));
        QCOMPARE(
            text(crumbs[1]["data"]["url"]), QStringLiteral("https://api.vovoruri.com/auth/login?[Filtered]"));
        // A non-string data value passes through unchanged.
        QCOMPARE(crumbs[1]["data"]["status_code"].get<int>(), 500);
    }

    void captureFromAnotherThreadIsSentFromTheUiThread()
    {
        SentryCrashReporter reporter(config());
        test::await(reporter.init(configureWith(dsn()), idleApp()));
        Breadcrumb crumb;
        crumb.message = QStringLiteral("from the worker");
        // Both the breadcrumb and the capture are made on the worker; the server check below runs
        // after the worker has finished.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            reporter.addBreadcrumb(crumb);
            test::await(reporter.captureException(thrownError(QStringLiteral("qt"))));
        }));
        worker->start();
        // Waits up to ten seconds; a hang here means the capture could not complete off the UI
        // thread.
        QVERIFY(worker->wait(10000));

        QTRY_COMPARE(_server->requests().size(), 1);
        const Json event = onlyEnvelope().event;
        QCOMPARE(text(event["breadcrumbs"]["values"][0]["message"]), QStringLiteral("from the worker"));
        const Json &thread = event["threads"]["values"][0];
        // The reported thread is the worker, not the main thread, and its id matches the
        // exception's thread_id.
        QCOMPARE(thread["main"].get<bool>(), false);
        QCOMPARE(thread["id"].get<quint64>(), event["exception"]["values"][0]["thread_id"].get<quint64>());
    }

    void disabledClientSendsNothing_data()
    {
        // "warnings" is how many vovoruri.crash warnings a bad DSN must produce; an empty DSN
        // disables silently.
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("warnings");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("garbage") << QStringLiteral("definitely not an address") << 1;
        QTest::newRow("no key") << QStringLiteral("http://127.0.0.1:%1/42") << 1;
        QTest::newRow("no project") << QStringLiteral("http://publickey@127.0.0.1:%1/") << 1;
        QTest::newRow("other scheme") << QStringLiteral("ftp://publickey@127.0.0.1:%1/42") << 1;
    }

    void disabledClientSendsNothing()
    {
        QFETCH(QString, address);
        QFETCH(int, warnings);
        // Rows containing %1 get the live server port, so only the missing part makes the DSN
        // invalid.
        if (address.contains(QLatin1String("%1")))
            address = address.arg(_server->port());
        // A record left by an earlier crash is not kept for ever either.
        QFile record(_pending->filePath(QStringLiteral("fatal-1-1.vucrash")));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // A well-formed signal record, so its removal shows a disabled client still clears old
        // records without sending them.
        record.write("VOVORURI-FATAL 1\nkind=signal\nsignal=11\nframes\n");
        record.close();

        // Installed before the reporter exists, so warnings from construction and init are
        // captured.
        LogCapture log;
        SentryCrashReporter reporter(config());
        bool appRan = false;
        auto app = [&]() -> QCoro::Task<void> {
            appRan = true;
            co_return;
        };
        test::await(reporter.init(configureWith(address), app));
        QVERIFY(appRan);
        QVERIFY(!reporter.isEnabled());
        test::await(reporter.captureException(thrownError()));
        // Gives any stray connection attempt time to reach the server before the count is checked.
        test::spin(150ms);

        QCOMPARE(_server->connectionCount(), 0);
        QCOMPARE(log.warningsOf(QStringLiteral("vovoruri.crash")).size(), warnings);
        // Warnings about a bad DSN must not echo the key.
        QVERIFY(!log.all().contains(QLatin1String("publickey")));
        QVERIFY(FatalErrorTrap::pendingRecords(_pending->path()).isEmpty());
    }

    void captureBeforeStartIsNotSentLater()
    {
        LogCapture log;
        SentryCrashReporter reporter(config());
        // Captured before init: it must be logged with its type but a scrubbed value, and never
        // queued for after startup.
        CapturedError early = thrownError(QStringLiteral("startup"));
        early.value = QStringLiteral("refreshToken=SECRET-early");
        test::await(reporter.captureException(early));
        QVERIFY(log.all().contains(QLatin1String("Exception")));
        QVERIFY(!log.all().contains(QLatin1String("SECRET")));

        test::await(reporter.init(configureWith(dsn()), idleApp()));
        test::spin(150ms);
        // No send appears even after init and a further 150 ms.
        QCOMPARE(_server->requests().size(), 0);
    }

    void unresponsiveEndpointCostsOneAbortedRequest()
    {
        // The reporter's send timeout; the server accepts but never replies, so only the timeout
        // can end the request.
        constexpr auto limit = 200ms;
        _server->setNeverAnswer(true);
        SentryCrashReporter reporter(config(limit));
        test::await(reporter.init(configureWith(dsn()), idleApp()));

        int ticks = 0;
        // Counts event-loop turns at 10 ms intervals to show the pending send does not block the
        // loop.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10ms);

        QElapsedTimer clock;
        clock.start();
        QCoro::Task<void> capture = reporter.captureException(thrownError());
        // Queued, not sent: the capture is complete before the event loop has run once.
        QVERIFY(capture.isReady());
        test::await(std::move(capture));

        QTRY_COMPARE(_server->requests().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(_server->closedConnectionCount(), 1, 5000);
        // Allows 20 ms of slack, so the abort must come no earlier than 180 ms after capture.
        QVERIFY2(clock.elapsed() >= limit.count() - 20, qPrintable(QString::number(clock.elapsed())));
        // After the abort nothing is counted as outstanding.
        QCOMPARE(reporter.outstandingSends(), 0);
        // At least ten ticks means about 100 ms of loop activity during the stalled send.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks))); // the loop kept turning meanwhile

        // Dropped, never retried.
        test::spin(3 * limit);
        QCOMPARE(_server->requests().size(), 1);
        QCOMPARE(_server->connectionCount(), 1);
    }

    void sendsBeyondTheCapAreDropped()
    {
        _server->setNeverAnswer(true);
        SentryCrashReporterConfig c = config(10s);
        // With the server never answering and a 10 s timeout, the first two sends stay open and
        // occupy the cap.
        c.maxOutstandingSends = 2;
        LogCapture log;
        SentryCrashReporter reporter(c);
        test::await(reporter.init(configureWith(dsn()), idleApp()));
        for (int i = 0; i < 4; ++i)
            test::await(reporter.captureException(thrownError()));

        QTRY_COMPARE(_server->requests().size(), 2);
        test::spin(100ms);
        // Still two after a further 100 ms, so the extra reports were not merely delayed.
        QCOMPARE(_server->requests().size(), 2);
        QCOMPARE(reporter.outstandingSends(), 2);
        qsizetype dropped = 0;
        for (const LogLine &line : log.warningsOf(QStringLiteral("vovoruri.crash")))
            dropped += line.message.startsWith(QLatin1String("Dropped a crash report")) ? 1 : 0;
        QCOMPARE(dropped, 2);
    }

    void fatalErrorOfLastRunIsSentOnce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");

        // The first column is the crash_child mode; the values show query strings and passwords
        // are already filtered in what is sent.
        QTest::newRow("uncaught std exception") << "throw"
                                                << "terminate"
                                                << "std::runtime_error"
                                                << "refresh failed for vovoruri://login?[Filtered]";
        QTest::newRow("uncaught own error") << "app-throw"
                                            << "terminate"
                                            << "Exception"
                                            << "Failed to connect to server; password=[Filtered]";
        QTest::newRow("segmentation fault") << "segv"
                                            << "signal"
                                            << "SIGSEGV"
                                            << "Fatal signal SIGSEGV (11)";
        QTest::newRow("abort") << "abort"
                               << "signal"
                               << "SIGABRT"
                               << "Fatal signal SIGABRT (6)";
    }

    void fatalErrorOfLastRunIsSentOnce()
    {
        QFETCH(QString, mode);
        QFETCH(QString, mechanism);
        QFETCH(QString, type);
        QFETCH(QString, value);

        // Checked before reading the records: a child that exits normally fails here with its exit
        // code.
        const QString failure = runCrashChild(mode);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QStringList records = FatalErrorTrap::pendingRecords(_pending->path());
        QCOMPARE(records.size(), 1);
        QFile record(records.first());
        QVERIFY(record.open(QIODevice::ReadOnly));
        // The record on disk is checked for "secret" in lowercase, so scrubbing happens before it
        // is written, not only when it is sent.
        QVERIFY2(!record.readAll().contains("secret"), "the record holds a credential in the clear");
        record.close();

        {
            SentryCrashReporter reporter(config());
            test::await(reporter.init(configureWith(dsn()), idleApp()));
            QTRY_COMPARE(_server->requests().size(), 1);
            // The record is gone once the send has been seen, so a later start cannot send it
            // again.
            QVERIFY(FatalErrorTrap::pendingRecords(_pending->path()).isEmpty());

            const Json event = onlyEnvelope().event;
            QCOMPARE(text(event["level"]), QStringLiteral("fatal"));
            // The release comes from the record, not from this reporter's config, which says
            // 2.3.4+56.
            QCOMPARE(text(event["release"]), QStringLiteral("VovorUri@0.9.0+7")); // the release that crashed
            QCOMPARE(text(event["environment"]), QStringLiteral("production"));
            const Json &exception = event["exception"]["values"][0];
            QCOMPARE(text(exception["type"]), type);
            QCOMPARE(text(exception["value"]), value);
            QCOMPARE(text(exception["mechanism"]["type"]), mechanism);
            QCOMPARE(exception["mechanism"]["handled"].get<bool>(), false);
            const Json &frames = exception["stacktrace"]["frames"];
            // The child's own frames must appear with the outer one before the deeper one.
            const qsizetype outer = frameIndex(frames, QStringLiteral("crashChildOuterFrame"));
            const qsizetype deep = frameIndex(frames, QStringLiteral("crashChildDeepFrame"));
            QVERIFY2(outer >= 0 && deep > outer, qPrintable(framesText(frames)));
            // The trap's own frames are not part of the failure.
            QCOMPARE(frameIndex(frames, QStringLiteral("vovoruriFatalSignalHandler")), -1);
            QCOMPARE(frameIndex(frames, QStringLiteral("vovoruriTerminateHandler")), -1);
            QVERIFY(event["threads"]["values"][0]["crashed"].get<bool>());
            QVERIFY(!event.contains("breadcrumbs")); // this run's trail is not the dead one's
        }

        // The next start has nothing left to send.
        SentryCrashReporter next(config());
        test::await(next.init(configureWith(dsn()), idleApp()));
        test::spin(150ms);
        // Still one request in total, the one sent by the first reporter.
        QCOMPARE(_server->requests().size(), 1);
    }

    void unreadableRecordIsDroppedUnsent()
    {
        QFile garbage(_pending->filePath(QStringLiteral("fatal-9-9.vucrash")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // Control bytes and no valid header make the record unreadable.
        garbage.write("\x01\x02 half a record");
        garbage.close();
        // A file without the record name pattern must be left alone.
        QFile unrelated(_pending->filePath(QStringLiteral("notes.txt")));
        QVERIFY(unrelated.open(QIODevice::WriteOnly));
        unrelated.close();

        // QTest fails the test if this exact warning is not emitted, and it is kept out of the
        // output when it is.
        QTest::ignoreMessage(QtWarningMsg, "Dropped an unreadable fatal error record");
        SentryCrashReporter reporter(config());
        test::await(reporter.init(configureWith(dsn()), idleApp()));
        test::spin(150ms);

        QCOMPARE(_server->connectionCount(), 0);
        // The unreadable record is deleted without any connection being made, while notes.txt
        // survives.
        QVERIFY(!garbage.exists());
        QVERIFY(unrelated.exists());
    }
};

// Runs the tests under a QCoreApplication, with no GUI; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestCrashReporter)
#include "tst_crash_reporter.moc"
