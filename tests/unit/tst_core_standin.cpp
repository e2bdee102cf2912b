/*
 * Tests two programs from the build's bin directory: xray, run with translate to turn the client's
 * configuration into a v2ray one, and v2ray-stats-reader, which queries a statistics API and
 * reports totals on stderr. translate() writes the configuration to a file, removes any earlier
 * output and runs the program; the checks then read config.v2ray.json or its absence. The reader
 * runs against a real v2ray core started by Core, against TCP servers in this process that send
 * hand-built HTTP/2 replies, and with bad arguments. run() keeps the event loop turning while a
 * program runs, so those servers can answer. Core needs a v2ray program on the search path.
 */
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "vpn_engine/V2rayDesktop.h"

using Json = nlohmann::ordered_json;

// Compares JSON values through their text, so a failure shows both.
#define JSON_COMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

namespace {

// Gives a null value when the fixture is missing; parse throws if its text is not JSON.
Json fixtureConfig()
{
    QFile file(QStringLiteral(VOVORURI_TEST_FIXTURES "/engine/core_config.json"));
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString());
}

// exitCode stays -1 when the program did not run to a normal end, and elapsedMs is filled in
// either way.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

// Runs the program to its end with the event loop turning, so that servers in this process can answer it.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The 20-second timer is an upper bound; errorOccurred also ends the wait, for example when
    // the program cannot be started.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    loop.exec();
    Run r;
    r.elapsedMs = clock.elapsed();
    // A program still running at the limit, or one that crashed, is killed and reaped; its output
    // is dropped and exitCode stays -1.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// HTTP/2 as a server writes it, for replies the real core never gives: one frame.
QByteArray h2Frame(quint8 type, quint8 flags, quint32 stream, const QByteArray &payload)
{
    // Nine-byte frame header: a 24-bit payload length, the type, the flags, and the 32-bit stream
    // id, all big-endian. A 5-byte payload gives length bytes 00 00 05.
    const auto n = quint32(payload.size());
    const char header[] { char(n >> 16), char(n >> 8), char(n), char(type), char(flags), char(stream >> 24),
        char(stream >> 16), char(stream >> 8), char(stream) };
    return QByteArray(header, sizeof header) + payload;
}

// One header as an HPACK literal without indexing or Huffman coding (names and values under 127 bytes).
QByteArray h2Header(const QByteArray &name, const QByteArray &value)
{
    // The leading zero byte selects a literal with a new name and no indexing. Each length is a
    // single byte with the Huffman bit clear, which limits names and values to 126 bytes.
    return QByteArray(1, '\0') + char(name.size()) + name + char(value.size()) + value;
}

// A gRPC message on the wire: the compressed flag, the 4-byte length (or another one, to lie), the bytes.
QByteArray grpcMessage(const QByteArray &message, char compressed = 0, int length = -1)
{
    // A negative length announces the real size; grpcMessage("\x08", 0, 10) announces 10 bytes but
    // carries only one.
    const auto n = quint32(length < 0 ? message.size() : length);
    return QByteArray(1, compressed) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + message;
}

// The same reply to both of the reader's calls (streams 1 and 3): headers, one DATA frame, then the
// trailers with grpc-status, or no trailers at all when grpcStatus is empty.
QByteArray cannedReply(const QByteArray &httpStatus, const QByteArray &data, const QByteArray &grpcStatus)
{
    enum : quint8 { DATA = 0x0, HEADERS = 0x1, SETTINGS = 0x4 };
    enum : quint8 { END_STREAM = 0x1, END_HEADERS = 0x4 };
    // An empty SETTINGS frame on stream 0 comes first, as a server's connection preface.
    QByteArray reply = h2Frame(SETTINGS, 0, 0, {});
    for (const quint32 stream : { 1u, 3u }) {
        reply += h2Frame(HEADERS, END_HEADERS, stream,
            h2Header(":status", httpStatus) + h2Header("content-type", "application/grpc"));
        // Without a gRPC status the DATA frame ends the stream itself, so no trailers follow.
        reply += h2Frame(DATA, grpcStatus.isEmpty() ? END_STREAM : 0, stream, data);
        if (!grpcStatus.isEmpty())
            reply += h2Frame(HEADERS, END_STREAM | END_HEADERS, stream, h2Header("grpc-status", grpcStatus));
    }
    return reply;
}

// Port 0 lets the system choose a port; it is released again when the probe closes on return.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool portAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Each connection attempt gets at most 200 ms.
    return socket.waitForConnected(200);
}

// v2ray itself with its API on a free port (the stand-in's port is fixed), serving the given services,
// and a SOCKS inbound beside the API's own whose counters the reader adds up.
struct Core
{
    QProcess process;
    quint16 apiPort = 0;

    // Returns false when the configuration cannot be written, when v2ray does not start, or when
    // the API port does not accept within 10 seconds or the process exits first.
    bool start(const QTemporaryDir &dir, const Json &services)
    {
        apiPort = freePort();
        const Json config = {
            { "log", { { "loglevel", "warning" } } },
            { "stats", Json::object() },
            { "api", { { "tag", "api" }, { "services", services } } },
            { "policy",
                { { "system", { { "statsInboundUplink", true }, { "statsInboundDownlink", true } } } } },
            { "inbounds",
                Json::array(
                    { { { "tag", "api" }, { "listen", "127.0.0.1" }, { "port", apiPort },
                          { "protocol", "dokodemo-door" }, { "settings", { { "address", "127.0.0.1" } } } },
                        { { "tag", "mixed-in" }, { "listen", "127.0.0.1" }, { "port", freePort() },
                            { "protocol", "socks" }, { "settings", { { "udp", false } } } } }) },
            { "outbounds", Json::array({ { { "tag", "direct" }, { "protocol", "freedom" } } }) },
            { "routing",
                { { "rules",
                    Json::array({ { { "type", "field" }, { "inboundTag", { "api" } },
                        { "outboundTag", "api" } } }) } } },
        };
        const QString path = dir.filePath(QStringLiteral("api-core.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QByteArray::fromStdString(config.dump(2)));
        file.close();
        // The core's stderr goes straight to the test's own stderr, so its log is visible when a
        // test fails.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("v2ray"), { QStringLiteral("-config"), path });
        if (!process.waitForStarted())
            return false;
        QDeadlineTimer ready(10000);
        // Polls every 50 ms, with qWait keeping events processed between attempts.
        while (!portAccepts(apiPort)) {
            if (ready.hasExpired() || process.state() != QProcess::Running)
                return false;
            QTest::qWait(50);
        }
        return true;
    }
    // Runs on every exit path of the tests that declare a Core, including when start() failed.
    ~Core()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

class TestCoreStandin : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    const QString xray = QStringLiteral(VOVORURI_BIN_DIR "/xray");
    const QString reader = QStringLiteral(VOVORURI_BIN_DIR "/v2ray-stats-reader");

    Run translate(const Json &config)
    {
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QByteArray::fromStdString(config.dump(2)));
        file.close();
        // Removing the old output means a refused translation cannot leave an earlier result in
        // place, which refusesWhatV2rayWouldIgnore relies on.
        QFile::remove(dir.filePath(QStringLiteral("config.v2ray.json")));
        return run(xray, {QStringLiteral("translate"), QStringLiteral("-c"), path});
    }

private Q_SLOTS:
    // The client's configuration as v2ray's: SOCKS on the mixed port, the DNS listener, the statistics API
    // with its routing rule, the proxy first among the outbounds.
    void translatesTheClientsConfiguration()
    {
        Json config = fixtureConfig();
        // Outbound 2 is the proxy in the fixture; insecure TLS and a WebSocket transport are added
        // so their translation can be checked.
        config["outbounds"][2]["tls"]["insecure"] = true;
        config["outbounds"][2]["transport"] = Json {{"type", "ws"}, {"path", "/ws"}, {"headers", {{"Host", "cdn.example"}}}};
        const Run r = translate(config);
        QCOMPARE(r.exitCode, 0);
        QFile file(dir.filePath(QStringLiteral("config.v2ray.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json v2ray = Json::parse(file.readAll().toStdString());

        const Json &inbounds = v2ray["inbounds"];
        // Exactly three inbounds, in this order: SOCKS, the dokodemo-door listener, then the API
        // on the loopback address.
        QCOMPARE(inbounds.size(), std::size_t(3));
        JSON_COMPARE(inbounds[0]["protocol"], Json("socks"));
        JSON_COMPARE(inbounds[0]["port"], Json(10315));
        JSON_COMPARE(inbounds[0]["tag"], Json("mixed-in"));
        JSON_COMPARE(inbounds[1]["protocol"], Json("dokodemo-door"));
        JSON_COMPARE(inbounds[1]["port"], Json(16450));
        JSON_COMPARE(inbounds[2]["port"], Json(8194));
        JSON_COMPARE(inbounds[2]["listen"], Json("127.0.0.1"));
        JSON_COMPARE(v2ray["api"]["services"], Json::array({"StatsService"}));
        JSON_COMPARE(v2ray["policy"]["system"]["statsInboundUplink"], Json(true));
        QVERIFY(v2ray.contains("stats"));

        const Json &proxy = v2ray["outbounds"][0];
        JSON_COMPARE(proxy["protocol"], Json("vless"));
        JSON_COMPARE(proxy["settings"]["vnext"][0]["address"], Json("vpn.example.com"));
        JSON_COMPARE(proxy["streamSettings"]["network"], Json("ws"));
        JSON_COMPARE(proxy["streamSettings"]["wsSettings"]["path"], Json("/ws"));
        JSON_COMPARE(proxy["streamSettings"]["security"], Json("tls"));
        JSON_COMPARE(proxy["streamSettings"]["tlsSettings"]["allowInsecure"], Json(true));
        JSON_COMPARE(proxy["streamSettings"]["tlsSettings"]["serverName"], Json("vpn.example.com"));

        const Json &rules = v2ray["routing"]["rules"];
        JSON_COMPARE(rules[0]["inboundTag"], Json::array({"api"}));
        JSON_COMPARE(rules[0]["outboundTag"], Json("api"));
        JSON_COMPARE(rules[1]["inboundTag"], Json::array({"dns-in"}));
        JSON_COMPARE(rules[1]["outboundTag"], Json("dns-out"));
        QCOMPARE(rules.size(), std::size_t(3)); // the clash mode rules have no meaning here
    }

    void refusesWhatV2rayWouldIgnore_data()
    {
        // Through merge_patch, a null deletes a key, so the shadowsocks rows drop uuid and tls
        // from the VLESS outbound.
        QTest::addColumn<QByteArray>("patch"); // merged into the proxy outbound
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("REALITY") << QByteArray("{\"tls\":{\"enabled\":true,\"reality\":{\"enabled\":true,\"public_key\":\"k\"},\"utls\":{\"enabled\":false}}}") << QByteArray("REALITY");
        QTest::newRow("uTLS") << QByteArray("{\"tls\":{\"enabled\":true,\"utls\":{\"enabled\":true,\"fingerprint\":\"chrome\"}}}") << QByteArray("uTLS");
        QTest::newRow("Vision") << QByteArray("{\"flow\":\"xtls-rprx-vision\"}") << QByteArray("flow");
        QTest::newRow("gRPC") << QByteArray("{\"transport\":{\"type\":\"grpc\",\"service_name\":\"s\"}}") << QByteArray("grpc");
        QTest::newRow("httpupgrade") << QByteArray("{\"transport\":{\"type\":\"httpupgrade\",\"path\":\"/\"}}") << QByteArray("httpupgrade");
        QTest::newRow("ws early data") << QByteArray("{\"transport\":{\"type\":\"ws\",\"path\":\"/\",\"max_early_data\":2048,\"early_data_header_name\":\"Sec-WebSocket-Protocol\"}}") << QByteArray("early data");
        QTest::newRow("unknown field") << QByteArray("{\"multiplex\":{\"enabled\":true}}") << QByteArray("multiplex");
        QTest::newRow("2022 cipher") << QByteArray("{\"type\":\"shadowsocks\",\"uuid\":null,\"tls\":null,\"method\":\"2022-blake3-aes-128-gcm\",\"password\":\"k\"}") << QByteArray("2022");
        QTest::newRow("xchacha20") << QByteArray("{\"type\":\"shadowsocks\",\"uuid\":null,\"tls\":null,\"method\":\"xchacha20-ietf-poly1305\",\"password\":\"k\"}") << QByteArray("xchacha20");
        QTest::newRow("plugin") << QByteArray("{\"type\":\"shadowsocks\",\"uuid\":null,\"tls\":null,\"method\":\"aes-256-gcm\",\"password\":\"k\",\"plugin\":\"obfs-local\",\"plugin_opts\":\"obfs=http\"}") << QByteArray("plugin");
    }

    void refusesWhatV2rayWouldIgnore()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QByteArray, reason);
        Json config = fixtureConfig();
        config["outbounds"][2].merge_patch(Json::parse(patch.toStdString()));
        const Run r = translate(config);
        QVERIFY(r.exitCode != 0);
        // stderr must say "refused" and name the offending feature; on failure the message itself
        // is shown.
        QVERIFY2(r.err.contains("refused") && r.err.contains(reason), r.err.constData());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("config.v2ray.json"))));
    }

    // The reader against the real core: the three lines, exit 0. Nothing went through the SOCKS inbound, so
    // both totals stay 0 even though each call adds to the API's own counters, which are not the user's.
    void statsReaderReadsTheCore()
    {
        Core core;
        QVERIFY2(core.start(dir, Json::array({ "StatsService" })),
            "v2ray did not start: run bash scripts/setup.sh");
        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(core.apiPort);
        // A second run checks that counters already touched by the first call still give totals of
        // 0.
        for (int i = 0; i < 2; ++i) {
            const Run r = run(reader, { "-e", endpoint, "-t", "3" });
            QVERIFY2(r.exitCode == 0, r.err.constData());
            // The reader writes nothing to stdout; its report is on stderr.
            QVERIFY(r.out.isEmpty());
            const QList<QByteArray> lines = r.err.trimmed().split('\n');
            QCOMPARE(lines.size(), 3);
            QVERIFY(lines[0].startsWith("upload total: "));
            QVERIFY(lines[1].startsWith("download total: "));
            QVERIFY(lines[2].startsWith("duration seconds: "));
            const auto totals = vu::V2rayDesktop::parseReaderOutput(r.err);
            QVERIFY(totals.has_value());
            QCOMPARE(totals->upload, 0);
            QCOMPARE(totals->download, 0);
            QVERIFY(totals->seconds >= 0 && totals->seconds < 60);
        }
    }

    // Whatever goes wrong on the far side: exit 1 and one line without a number at its end (the driver then
    // reports nothing), before the -t limit unless nothing answers at all.
    void statsReaderFails_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("reply"); // what an "answers" server writes once the reader has written
        QTest::addColumn<int>("limit"); // -t, seconds
        QTest::addColumn<bool>("waitsTheLimit");
        QTest::addColumn<QByteArray>("says");
        const QString answers = QStringLiteral("answers");
        // A gRPC message with an empty body: just the five-byte prefix announcing zero bytes.
        const QByteArray empty = grpcMessage({});
        QTest::newRow("nothing listening")
            << QStringLiteral("none") << QByteArray() << 2 << false << QByteArray(" did not answer.");
        QTest::newRow("accepts, never answers")
            << QStringLiteral("silent") << QByteArray() << 1 << true << QByteArray(" did not answer.");
        QTest::newRow("no statistics service")
            << QStringLiteral("core without StatsService") << QByteArray() << 3 << false
            << QByteArray(" refused QueryStats (grpc-status 12: \"unknown service");
        QTest::newRow("not HTTP/2") << answers
                                    << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                                    << 2 << false
                                    << QByteArray(" gave no valid HTTP/2 answer to QueryStats.");
        QTest::newRow("HTTP error") << answers << cannedReply("503", empty, "0") << 2 << false
                                    << QByteArray(" answered QueryStats with HTTP status 503 instead of OK.");
        QTest::newRow("no grpc-status") << answers << cannedReply("200", empty, {}) << 2 << false
                                        << QByteArray(" answered QueryStats without a gRPC status.");
        QTest::newRow("message shorter than its frame")
            << answers << cannedReply("200", grpcMessage("\x08", 0, 10), "0") << 2 << false
            << QByteArray(" answered QueryStats with a malformed message frame.");
        QTest::newRow("compressed message")
            << answers << cannedReply("200", grpcMessage({}, 1), "0") << 2 << false
            << QByteArray(" answered QueryStats with a compressed message.");
        QTest::newRow("message that does not decode")
            << answers << cannedReply("200", grpcMessage(QByteArray::fromHex("0a056162")), "0") << 2 << false
            << QByteArray(" answered QueryStats with a message that does not decode.");
    }

    void statsReaderFails()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, reply);
        QFETCH(int, limit);
        QFETCH(bool, waitsTheLimit);
        QFETCH(QByteArray, says);

        QTcpServer listener;
        // Both servers are declared at function scope so they stay alive while run() waits for the
        // reader.
        Core core;
        quint16 port = 0;
        if (server == QLatin1String("none")) {
            port = freePort();
        } else if (server == QLatin1String("core without StatsService")) {
            QVERIFY2(core.start(dir, Json::array({ "HandlerService" })), "v2ray did not start");
            port = core.apiPort;
        } else {
            QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
            port = listener.serverPort();
            if (server == QLatin1String("answers")) {
                // The reader writes its preface and both calls at once; the reply follows that, never
                // closing.
                connect(&listener, &QTcpServer::newConnection, &listener, [&listener, reply] {
                    QTcpSocket *socket = listener.nextPendingConnection();
                    connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] {
                        socket->readAll();
                        // The property marks the socket once it has replied, so later writes from
                        // the reader do not make it send the reply again.
                        if (!socket->property("answered").toBool())
                            socket->write(reply);
                        socket->setProperty("answered", true);
                    });
                });
            } // "silent": the kernel accepts, nobody reads or writes
        }

        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
        const Run r = run(reader, { "-e", endpoint, "-t", QString::number(limit) });
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        // Exactly one line, ending in a newline.
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("v2ray-stats-reader: the statistics API at " + endpoint.toLatin1() + ' '),
            r.err.constData());
        QVERIFY2(r.err.contains(says), r.err.constData());
        // The failure line must not parse as totals.
        QVERIFY(!vu::V2rayDesktop::parseReaderOutput(r.err).has_value());
        if (waitsTheLimit)
            QVERIFY2(r.elapsedMs >= limit * 1000, QByteArray::number(r.elapsedMs).constData());
        else
            QVERIFY2(r.elapsedMs < limit * 1000, QByteArray::number(r.elapsedMs).constData());
        // Even the cases that wait out the limit must end within 3 seconds after it.
        QVERIFY2(r.elapsedMs < limit * 1000 + 3000, QByteArray::number(r.elapsedMs).constData());
    }

    void statsReaderUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("says");
        const QByteArray usage
            = "v2ray-stats-reader: usage: v2ray-stats-reader -e <host:port> -t <seconds>\n";
        const QByteArray positive = "v2ray-stats-reader: -t takes a positive number of seconds\n";
        QTest::newRow("no arguments") << QStringList() << usage;
        QTest::newRow("no endpoint") << QStringList { "-t", "3" } << usage;
        QTest::newRow("-e without its value") << QStringList { "-e" } << usage;
        QTest::newRow("-t without its value") << QStringList { "-e", "127.0.0.1:1", "-t" } << usage;
        QTest::newRow("unknown option") << QStringList { "-e", "127.0.0.1:1", "-x", "1" } << usage;
        QTest::newRow("-t zero") << QStringList { "-e", "127.0.0.1:1", "-t", "0" } << positive;
        QTest::newRow("-t negative") << QStringList { "-e", "127.0.0.1:1", "-t", "-3" } << positive;
        QTest::newRow("-t not a number") << QStringList { "-e", "127.0.0.1:1", "-t", "3s" } << positive;
        // One more than the largest 32-bit int, so it is refused like any other value that is not
        // a valid positive int.
        QTest::newRow("-t beyond int") << QStringList { "-e", "127.0.0.1:1", "-t", "2147483648" } << positive;
    }

    void statsReaderUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, says);
        const Run r = run(reader, arguments);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err, says);
    }
};

QTEST_GUILESS_MAIN(TestCoreStandin)
#include "tst_core_standin.moc"
