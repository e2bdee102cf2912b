#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "vpn_engine/V2rayDesktop.h"

using Json = nlohmann::ordered_json;

// Compares JSON values through their text, so a failure shows both.
#define JSON_COMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

namespace {

Json fixtureConfig()
{
    QFile file(QStringLiteral(VOVORURI_TEST_FIXTURES "/engine/core_config.json"));
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString());
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run r;
    if (!process.waitForFinished(20000))
        return r;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

} // namespace

class TestCoreStandin : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    const QString xray = QStringLiteral(VOVORURI_BIN_DIR "/xray");

    Run translate(const Json &config)
    {
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QByteArray::fromStdString(config.dump(2)));
        file.close();
        QFile::remove(dir.filePath(QStringLiteral("config.v2ray.json")));
        return run(xray, {QStringLiteral("translate"), QStringLiteral("-c"), path});
    }

private Q_SLOTS:
    // The client's configuration as v2ray's: SOCKS on the mixed port, the DNS listener, the statistics API
    // with its routing rule, the proxy first among the outbounds.
    void translatesTheClientsConfiguration()
    {
        Json config = fixtureConfig();
        config["outbounds"][2]["tls"]["insecure"] = true;
        config["outbounds"][2]["transport"] = Json {{"type", "ws"}, {"path", "/ws"}, {"headers", {{"Host", "cdn.example"}}}};
        const Run r = translate(config);
        QCOMPARE(r.exitCode, 0);
        QFile file(dir.filePath(QStringLiteral("config.v2ray.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json v2ray = Json::parse(file.readAll().toStdString());

        const Json &inbounds = v2ray["inbounds"];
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
        QVERIFY2(r.err.contains("refused") && r.err.contains(reason), r.err.constData());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("config.v2ray.json"))));
    }

    // No statistics API there: one line without a number at its end, exit code 1, within the -t limit.
    void statsReaderWithoutApi()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        const Run r = run(QStringLiteral(VOVORURI_BIN_DIR "/v2ray-stats-reader"), {"-e", endpoint, "-t", "2"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(!vu::V2rayDesktop::parseReaderOutput(r.err).has_value());
    }
};

QTEST_GUILESS_MAIN(TestCoreStandin)
#include "tst_core_standin.moc"
