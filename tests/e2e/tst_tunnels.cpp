// Real tunnels on loopback: share link -> connection service -> real converter, core stand-in and v2ray
// -> a v2ray server (the demo server script) -> an HTTP target in this process.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

// Demo server script, located relative to the fixtures directory.
const QString serverScript = QDir::cleanPath(QStringLiteral(VOVORURI_TEST_FIXTURES "/../../tools/demo-vpn-server/run.sh"));
// Client id placed in the VLESS links below.
const char *uuid = "5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10";

bool portAccepts(quint16 port)
{
    // True when a TCP connection to this loopback port completes within 200 ms; used to see
    // whether the core's SOCKS listener on 10315 is up.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

bool processAlive(qint64 pid)
{
    // Signal 0 only checks that the process exists; pids of 0 or below are rejected, because
    // `kill` would then address process groups.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Five free consecutive ports for the server's inbounds.
quint16 freePortRange()
{
    // The start is spread by pid, for example pid 12345 gives 31000 + 345 = 31345, and steps by 7.
    // A base qualifies when all five ports from it can be bound; each probe server closes at the
    // end of its scope. The result is 0 when nothing below 60000 fits.
    for (quint16 base = 31000 + quint16(QCoreApplication::applicationPid() % 2000); base < 60000; base += 7) {
        bool free = true;
        for (quint16 p = base; p < base + 5 && free; ++p) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, p);
        }
        if (free)
            return base;
    }
    return 0;
}

// One run of the statistics reader on the core's API, as the driver starts it.
std::optional<V2rayDesktop::ReaderTotals> readTotals()
{
    QProcess reader;
    // Runs the reader with the core's statistics address and a 3-second limit, then parses its
    // stderr. A timeout or a non-zero exit gives `nullopt`.
    reader.start(QStringLiteral(VOVORURI_BIN_DIR "/v2ray-stats-reader"),
        { QStringLiteral("-e"), V2rayDesktop::statisticsAddress(), QStringLiteral("-t"),
            QStringLiteral("3") });
    if (!reader.waitForFinished(10000) || reader.exitCode() != 0)
        return std::nullopt;
    return V2rayDesktop::parseReaderOutput(reader.readAllStandardError());
}

int runScript(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess script;
    // Merged channels put the script's errors into the same output that `initTestCase` shows on
    // failure.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), QStringList {serverScript} + arguments);
    // -1 marks a script that did not finish within 30 seconds; otherwise the script's exit code is
    // returned.
    if (!script.waitForFinished(30000))
        return -1;
    if (output)
        *output = script.readAll();
    return script.exitCode();
}

} // namespace

class TestTunnels : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    // First of the five consecutive server inbound ports: `base` to `base + 4`, one per protocol
    // row.
    quint16 base = 0;
    // In-process HTTP target behind the tunnel; every fetch ends here.
    test::LoopbackHttpServer target;
    // The string is repeated 2000 times, 19 bytes each, for 38000 bytes, enough to make the
    // traffic totals rise clearly.
    QByteArray page;

    // One connection service per test, wired to real processes, with a proxy that records what is
    // applied. The destructor stops a core that is still running.
    struct Harness
    {
        QTemporaryDir tools;
        std::shared_ptr<test::RecordingSystemProxy> proxy = std::make_shared<test::RecordingSystemProxy>();
        std::shared_ptr<VpnConnectionService> service;
        QList<State> states;
        BroadcastStream<State>::Subscription subscription;

        explicit Harness(QString markerPath = {}, bool coreOutlivesService = false)
        {
            // The real companion executables, seen from a directory of our own (the configuration lands there).
            for (const char *name : {"parser", "xray", "v2ray-stats-reader"})
                QFile::link(QStringLiteral(VOVORURI_BIN_DIR "/") + QLatin1String(name), tools.filePath(QLatin1String(name)));
            VpnConnectionService::Dependencies d;
            d.processes = std::make_shared<QtProcessRunner>();
            d.systemProxy = proxy;
            d.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
            d.coreSettings = CoreConfigSettings::fromSettings(AppSettings::load({}));
            const QString path = tools.path();
            // The service finds its tools, and writes its configuration, in this harness's own
            // directory.
            d.toolDirectory = [path] { return std::optional<QString>(path); };
            d.durations = EngineDurations::production();
            // Short status delays let the polled totals appear within the test timeouts.
            d.durations.statusStartDelay = 100ms;
            d.durations.statusPollPeriod = 300ms;
            // Only the leftover-core test sets this, together with a marker path, so its core
            // survives the service.
            d.coreOutlivesService = coreOutlivesService;
            d.coreMarkerPath = std::move(markerPath);
            service = std::make_shared<VpnConnectionService>(std::move(d));
            // Records every state the service emits. The subscription is a member, so listening
            // lasts as long as the harness.
            subscription = service->vpnStateStream().listen([this](const State &s) { states.append(s); });
        }
        ~Harness()
        {
            // Stops a running core even when a test fails, so port 10315 is free for the next
            // test.
            if (service && service->driver().isCoreRunning())
                test::await(service->driver().stopV2Ray());
        }
    };

    // One GET through the SOCKS listener of the core.
    QByteArray fetchThroughTunnel()
    {
        QNetworkAccessManager manager;
        // 10315 is the fixed SOCKS port of the core.
        manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 10315));
        QNetworkReply *reply = manager.get(QNetworkRequest(target.url(QStringLiteral("/page"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Returns "timeout" or the error text instead of a body, so a failed `QCOMPARE` against
        // the page shows the reason.
        if (!finished.wait(10000))
            return "timeout";
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : reply->errorString().toUtf8();
        reply->deleteLater();
        return body;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty(), "v2ray is missing: run bash scripts/setup.sh");
        // The core must be able to take port 10315, so any listener already there stops the run.
        QVERIFY2(!portAccepts(10315), "port 10315 is taken: is a client connected on this machine?");
        base = freePortRange();
        QVERIFY(base != 0);
        QByteArray output;
        // Starts the demo server in its own work directory on the chosen ports; the script output
        // is shown if the start fails.
        QVERIFY2(runScript({QStringLiteral("start"), work.filePath(QStringLiteral("server")), QString::number(base)}, &output) == 0,
                 output.constData());
        QVERIFY(target.start());
        page = QByteArray("through the tunnel ").repeated(2000);
        // Every request to the target gets status 200 with the page.
        target.setResponse({200, page, "text/plain", {}});
    }

    void cleanupTestCase() { runScript({QStringLiteral("stop"), work.filePath(QStringLiteral("server"))}); }

    void protocols_data()
    {
        QTest::addColumn<QString>("link");
        const QString host = QStringLiteral("localhost");
        QTest::newRow("VLESS + TLS") << QStringLiteral("vless://%1@%2:%3?encryption=none&security=tls&sni=localhost&allowInsecure=1&type=tcp#VLESS")
                                            .arg(QLatin1String(uuid), host)
                                            .arg(base);
        QTest::newRow("Trojan + TLS") << QStringLiteral("trojan://demo-trojan-pass@%1:%2?security=tls&sni=localhost&allowInsecure=1#Trojan")
                                             .arg(host)
                                             .arg(base + 1);
        QTest::newRow("Trojan + WebSocket + TLS")
            << QStringLiteral("trojan://demo-trojan-pass@%1:%2?security=tls&type=ws&path=/ws&host=localhost&sni=localhost&allowInsecure=1#TrojanWS")
                   .arg(host)
                   .arg(base + 2);
        // The userinfo is "method:password" in base64url without padding; the last row uses the
        // plain form instead.
        QTest::newRow("Shadowsocks chacha20-ietf-poly1305")
            << QStringLiteral("ss://%1@%2:%3#SS").arg(QString::fromLatin1(QByteArray("chacha20-ietf-poly1305:demo-ss-pass").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)), host).arg(base + 3);
        QTest::newRow("Shadowsocks aes-256-gcm")
            << QStringLiteral("ss://aes-256-gcm:demo-ss-pass@127.0.0.1:%1#SS-AES").arg(base + 4);
    }

    // Connect, carry traffic with growing totals, disconnect: the core is gone, the port free, the proxy off.
    void protocols()
    {
        QFETCH(QString, link);
        Harness h;
        QVERIFY(test::await(h.service->connect(link, QStringLiteral("VovorUri"))));
        // Connecting applies the proxy exactly once, to the core's SOCKS address.
        QCOMPARE(h.proxy->applied, QStringList {QStringLiteral("socks://127.0.0.1:10315")});
        QTRY_VERIFY_WITH_TIMEOUT(portAccepts(10315), 10000);
        const int requestsBefore = int(target.requests().size());

        QCOMPARE(fetchThroughTunnel(), page);
        // Exactly one request reached the target, so the fetch went through the tunnel to this
        // server.
        QCOMPARE(target.requests().size(), requestsBefore + 1);
        // Waits for a polled status whose download total covers at least one whole page.
        QTRY_VERIFY_WITH_TIMEOUT(h.service->isConnected() && h.service->lastDesktopStatus().totalDownload >= page.size(), 10000);
        const V2rayStatus first = h.service->lastDesktopStatus();
        QVERIFY(first.state == ConnectionState::connected);
        QVERIFY(first.totalUpload > 0);

        QCOMPARE(fetchThroughTunnel(), page);
        // The second fetch must add at least one more page to the download total.
        QTRY_VERIFY_WITH_TIMEOUT(h.service->lastDesktopStatus().totalDownload >= first.totalDownload + page.size(), 10000);
        QVERIFY(h.service->lastDesktopStatus().totalUpload > first.totalUpload);
        QVERIFY(h.states.contains(State::connected));

        const qint64 pid = h.service->driver().coreProcessId();
        QVERIFY(processAlive(pid));
        // Cleared here, so the count below covers only what disconnect emits.
        h.states.clear();
        QVERIFY(test::await(h.service->disconnect()));
        QTRY_VERIFY(!processAlive(pid));
        QTRY_VERIFY(!portAccepts(10315));
        test::spin(50ms);
        // One stopped status from the driver, plus the two of disconnect itself.
        QCOMPARE(int(h.states.count(State::disconnected)), 3);
        QVERIFY(h.service->lastDesktopStatus() == V2rayStatus::stopped());
        // An empty string as the last applied value means the proxy was switched off.
        QCOMPARE(h.proxy->applied.last(), QString());
    }

    // The reader on the tunnel's own API: its totals grow with what goes through the tunnel and with nothing
    // else (its own calls reach the API's inbound, which is not counted), and the duration is the core's age.
    void readerCountsTunnelTraffic()
    {
        Harness h;
        QElapsedTimer sinceConnect;
        sinceConnect.start();
        QVERIFY(test::await(h.service->connect(
            QStringLiteral("ss://aes-256-gcm:demo-ss-pass@127.0.0.1:%1#SS").arg(base + 4), QString())));
        QTRY_VERIFY_WITH_TIMEOUT(portAccepts(10315), 10000);

        const auto before = readTotals();
        QVERIFY(before.has_value());
        const auto idle = readTotals();
        QVERIFY(idle.has_value());
        // Two reads with no traffic between them give equal totals, so the reader's own API calls
        // are not counted.
        QCOMPARE(idle->upload, before->upload);
        QCOMPARE(idle->download, before->download);

        QCOMPARE(fetchThroughTunnel(), page);
        std::optional<V2rayDesktop::ReaderTotals> after;
        QTRY_VERIFY_WITH_TIMEOUT(
            (after = readTotals()) && after->download >= before->download + page.size(), 10000);
        QVERIFY(after->upload > before->upload);
        QVERIFY(after->seconds >= before->seconds);
        // The core's age cannot exceed the time since just before `connect`, plus one second for
        // rounding.
        QVERIFY(after->seconds <= sinceConnect.elapsed() / 1000 + 1);
    }

    // A core killed from outside: the driver reports it stopped and switches the proxy off.
    void coreKilledFromOutside()
    {
        Harness h;
        QVERIFY(test::await(h.service->connect(QStringLiteral("ss://aes-256-gcm:demo-ss-pass@127.0.0.1:%1#SS").arg(base + 4), QString())));
        QTRY_VERIFY_WITH_TIMEOUT(h.service->isConnected(), 10000);
        const qint64 pid = h.service->driver().coreProcessId();
        // SIGKILL from outside the service, so the driver learns of the core's end only on its
        // own.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY(!h.service->isConnected());
        QVERIFY(!h.service->driver().isCoreRunning());
        // The status polling stops along with the core.
        QVERIFY(!h.service->driver().isStatusTimerActive());
        QCOMPARE(h.proxy->applied.last(), QString());
        test::spin(50ms);
        QVERIFY(h.states.last() == State::disconnected);
        QTRY_VERIFY(!portAccepts(10315));
    }

    // A run that ends without stopping its tunnel (a crash, or simply quitting): the next run adopts the core
    // it finds recorded, reports the tunnel up, carries traffic through it and ends it on disconnect.
    void leftoverCoreIsAdoptedByTheNextRun()
    {
        QTemporaryDir data;
        const QString marker = data.filePath(QStringLiteral("core-marker.json"));
        qint64 pid = 0;
        {
            // The first run records its core in the marker and lets that core outlive the service.
            Harness first(marker, true);
            QVERIFY(test::await(first.service->connect(QStringLiteral("ss://aes-256-gcm:demo-ss-pass@127.0.0.1:%1#SS").arg(base + 4), QString())));
            pid = first.service->driver().coreProcessId();
            QVERIFY(QFile::exists(marker));
            first.service.reset(); // the run ends; its core stays
        }
        // Because `service` was reset, `~Harness` skipped its stop, so the core still runs and
        // still listens.
        QVERIFY(processAlive(pid));
        QVERIFY(portAccepts(10315));

        // The second run reads the same marker, but its own core does not outlive it.
        Harness next(marker);
        QVERIFY(test::await(next.service->adoptLeftoverCore()));
        QTRY_VERIFY_WITH_TIMEOUT(next.service->isConnected(), 10000);
        // The adopting run applies no proxy, because the proxy already points at this core's port.
        QVERIFY(next.proxy->applied.isEmpty()); // it already points there
        QCOMPARE(fetchThroughTunnel(), page);
        QVERIFY(test::await(next.service->disconnect()));
        QCOMPARE(next.proxy->applied.last(), QString());
        QTRY_VERIFY(!portAccepts(10315));
        // Disconnect removes the marker along with the core.
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!next.service->isConnected());
    }

    // A link the stand-in refuses (REALITY): connect answers false, the stream says disconnected, the proxy
    // is never touched.
    void refusedLink()
    {
        Harness h;
        const QString link = QStringLiteral("vless://%1@localhost:%2?security=reality&pbk=cHVibGljLWtleQ&sid=01&fp=chrome#R")
                                 .arg(QLatin1String(uuid))
                                 .arg(base);
        QVERIFY(!test::await(h.service->connect(link, QString())));
        test::spin(50ms);
        // Exactly one state is emitted, and it is disconnected.
        QVERIFY(h.states == QList<State> {State::disconnected});
        QVERIFY(h.proxy->applied.isEmpty());
        QVERIFY(!h.service->driver().isCoreRunning());
    }
};

// No GUI application is needed here; the test drives only the service, the processes and the
// network.
QTEST_GUILESS_MAIN(TestTunnels)
#include "tst_tunnels.moc"
