/*
 * Data-driven Qt tests for vu::links::linkToOutbound, which turns vless, trojan and ss share links
 * into one JSON outbound object. The converts table pairs each link with the exact JSON text
 * expected. converts parses that text and compares dumped forms, and since Json is nlohmann's
 * ordered_json, member order counts. The refuses table lists links that must throw
 * ConversionError. The executable test runs the built parser program in a child process and checks
 * its standard output, standard error and exit code.
 */
#include <QProcess>
#include <QTest>

#include "LinkParser.h"

using Json = nlohmann::ordered_json;

// Compares JSON values through their text, so a failure shows both.
#define JSON_COMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

namespace {

// A fixed well-formed UUID reused by the vless rows, both in the link's user part and in the
// expected uuid member.
const char *uuid = "5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10";

} // namespace

class TestLinkParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each expected string lists members in the order the parser emits them; reordering them there
    // fails the comparison even when the JSON is equivalent.
    void converts_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        const QString u = QLatin1String(uuid);

        // The fragment is percent-decoded into the tag, allowInsecure=1 maps to tls.insecure, and
        // encryption=none is accepted without appearing in the output.
        QTest::newRow("vless tcp tls insecure")
            << "vless://" + u + "@localhost:24431?encryption=none&security=tls&sni=localhost&allowInsecure=1#Demo%20VLESS"
            << "{\"type\":\"vless\",\"tag\":\"Demo VLESS\",\"server\":\"localhost\",\"server_port\":24431,\"uuid\":\"" + u
                + "\",\"tls\":{\"enabled\":true,\"server_name\":\"localhost\",\"insecure\":true}}";
        // An empty fragment falls back to the tag "proxy", and with no security parameter no tls
        // object is emitted.
        QTest::newRow("vless plain, fragment empty")
            << "vless://" + u + "@1.2.3.4:80#"
            << "{\"type\":\"vless\",\"tag\":\"proxy\",\"server\":\"1.2.3.4\",\"server_port\":80,\"uuid\":\"" + u + "\"}";
        // Brackets are stripped from the IPv6 host, and with no sni the server_name falls back to
        // the server address. reality turns tls on with utls taken from fp, and the vision flow is
        // accepted because type is tcp.
        QTest::newRow("vless reality vision utls ipv6")
            << "vless://" + u + "@[2001:db8::1]:443?security=reality&pbk=PUB&sid=ab&fp=firefox&flow=xtls-rprx-vision&type=tcp#R"
            << "{\"type\":\"vless\",\"tag\":\"R\",\"server\":\"2001:db8::1\",\"server_port\":443,\"uuid\":\"" + u
                + "\",\"flow\":\"xtls-rprx-vision\",\"tls\":{\"enabled\":true,\"server_name\":\"2001:db8::1\",\"utls\":{\"enabled\":true,"
                  "\"fingerprint\":\"firefox\"},\"reality\":{\"enabled\":true,\"public_key\":\"PUB\",\"short_id\":\"ab\"}}}";
        // Without fp the expected utls fingerprint is chrome, and the absent sid leaves short_id
        // out entirely.
        QTest::newRow("vless reality without fp gets chrome")
            << "vless://" + u + "@h.example:443?security=reality&pbk=PUB&sni=www.example.com#R"
            << "{\"type\":\"vless\",\"tag\":\"R\",\"server\":\"h.example\",\"server_port\":443,\"uuid\":\"" + u
                + "\",\"tls\":{\"enabled\":true,\"server_name\":\"www.example.com\",\"utls\":{\"enabled\":true,\"fingerprint\":\"chrome\"},"
                  "\"reality\":{\"enabled\":true,\"public_key\":\"PUB\"}}}";
        // The ed=2048 query inside the decoded path is split off: path becomes /ws, the number
        // goes to max_early_data with the Sec-WebSocket-Protocol header name, and alpn is split on
        // commas into a list.
        QTest::newRow("vless ws early data, alpn, host")
            << "vless://" + u + "@h.example:443?security=tls&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example&alpn=h2%2Chttp%2F1.1#W"
            << "{\"type\":\"vless\",\"tag\":\"W\",\"server\":\"h.example\",\"server_port\":443,\"uuid\":\"" + u
                + "\",\"tls\":{\"enabled\":true,\"server_name\":\"h.example\",\"alpn\":[\"h2\",\"http/1.1\"]},\"transport\":{\"type\":\"ws\","
                  "\"path\":\"/ws\",\"headers\":{\"Host\":\"cdn.example\"},\"max_early_data\":2048,\"early_data_header_name\":\"Sec-WebSocket-Protocol\"}}";
        // Only serviceName carries into the grpc transport; mode=gun leaves no trace in the
        // output.
        QTest::newRow("vless grpc")
            << "vless://" + u + "@h.example:443?security=tls&type=grpc&serviceName=svc&mode=gun#G"
            << "{\"type\":\"vless\",\"tag\":\"G\",\"server\":\"h.example\",\"server_port\":443,\"uuid\":\"" + u
                + "\",\"tls\":{\"enabled\":true,\"server_name\":\"h.example\"},\"transport\":{\"type\":\"grpc\",\"service_name\":\"svc\"}}";
        // For the http transport the comma-separated host becomes an array, while ws and
        // httpupgrade keep host as one string.
        QTest::newRow("vless http")
            << "vless://" + u + "@h.example:443?security=tls&type=http&host=a.example,b.example&path=%2Fh#H"
            << "{\"type\":\"vless\",\"tag\":\"H\",\"server\":\"h.example\",\"server_port\":443,\"uuid\":\"" + u
                + "\",\"tls\":{\"enabled\":true,\"server_name\":\"h.example\"},\"transport\":{\"type\":\"http\",\"host\":[\"a.example\",\"b.example\"],\"path\":\"/h\"}}";
        // No security parameter means no tls object, even on an upgrade transport.
        QTest::newRow("vless httpupgrade")
            << "vless://" + u + "@h.example:80?type=httpupgrade&host=a.example&path=%2Fup#U"
            << "{\"type\":\"vless\",\"tag\":\"U\",\"server\":\"h.example\",\"server_port\":80,\"uuid\":\"" + u
                + "\",\"transport\":{\"type\":\"httpupgrade\",\"host\":\"a.example\",\"path\":\"/up\"}}";
        // Decoding runs once: %2523 becomes the literal %23 in the password, not #. Trojan gets
        // TLS without a security parameter, port 443 when the authority has none, and sni
        // overrides server_name.
        QTest::newRow("trojan: password decoded once, TLS by default, port 443")
            << "trojan://p%40ss%3Aw%2523rd@vpn.example.com?type=ws&path=%2Fws&sni=localhost&insecure=1#%F0%9F%87%A9%F0%9F%87%AA%20DE"
            << "{\"type\":\"trojan\",\"tag\":\"🇩🇪 DE\",\"server\":\"vpn.example.com\",\"server_port\":443,\"password\":\"p@ss:w%23rd\","
               "\"tls\":{\"enabled\":true,\"server_name\":\"localhost\",\"insecure\":true},\"transport\":{\"type\":\"ws\",\"path\":\"/ws\"}}";
        // security=none drops the tls object, and a plus in the userinfo stays a plus rather than
        // turning into a space.
        QTest::newRow("trojan security none, plus kept")
            << "trojan://a+b@h.example:8080?security=none#T"
            << "{\"type\":\"trojan\",\"tag\":\"T\",\"server\":\"h.example\",\"server_port\":8080,\"password\":\"a+b\"}";
        // The userinfo is unpadded base64url holding method and password, so the decoder has to
        // accept the missing padding.
        QTest::newRow("ss SIP002 base64url, no padding")
            << "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpkZW1vLXNzLXBhc3M@localhost:24434#SS"
            << "{\"type\":\"shadowsocks\",\"tag\":\"SS\",\"server\":\"localhost\",\"server_port\":24434,\"method\":\"chacha20-ietf-poly1305\",\"password\":\"demo-ss-pass\"}";
        // Plain method:password userinfo is split before percent-decoding, so the encoded colon
        // lands inside the password; the slash before the fragment is tolerated.
        QTest::newRow("ss plain userinfo")
            << "ss://aes-256-gcm:demo%3Ass-pass@[::1]:24435/#A"
            << "{\"type\":\"shadowsocks\",\"tag\":\"A\",\"server\":\"::1\",\"server_port\":24435,\"method\":\"aes-256-gcm\",\"password\":\"demo:ss-pass\"}";
        // For this method the key after the colon is kept as given, with only its percent-encoding
        // removed.
        QTest::newRow("ss 2022")
            << "ss://2022-blake3-aes-128-gcm:YWJjZGVmZ2hpamtsbW5vcA%3D%3D@1.2.3.4:8388#S22"
            << "{\"type\":\"shadowsocks\",\"tag\":\"S22\",\"server\":\"1.2.3.4\",\"server_port\":8388,\"method\":\"2022-blake3-aes-128-gcm\",\"password\":\"YWAaGWWhZ6eglidieV9xiV==\"}";
        // Legacy form: everything before the fragment is one base64 blob holding method, password,
        // host and port. The expected password contains @, so the split must happen at the last @.
        QTest::newRow("ss legacy whole base64")
            << "ss://YWVzLTI1Ni1nY206ZGVtb0BwYXNzQGxvY2FsaG9zdDoyNDQzNQ==#Legacy"
            << "{\"type\":\"shadowsocks\",\"tag\":\"Legacy\",\"server\":\"localhost\",\"server_port\":24435,\"method\":\"aes-256-gcm\",\"password\":\"demo@pass\"}";
        // The plugin value is split at its first semicolon into the plugin name and plugin_opts.
        QTest::newRow("ss plugin")
            << "ss://YWVzLTI1Ni1nY206cGFzcw@h.example:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dexample.com#P"
            << "{\"type\":\"shadowsocks\",\"tag\":\"P\",\"server\":\"h.example\",\"server_port\":8388,\"method\":\"aes-256-gcm\",\"password\":\"pass\","
               "\"plugin\":\"obfs-local\",\"plugin_opts\":\"obfs=http;obfs-host=example.com\"}";
        // CR and LF decoded from the fragment are removed from the tag rather than kept.
        QTest::newRow("fragment: line breaks dropped")
            << "trojan://pw@h.example:443#a%0D%0Ab"
            << "{\"type\":\"trojan\",\"tag\":\"ab\",\"server\":\"h.example\",\"server_port\":443,\"password\":\"pw\",\"tls\":{\"enabled\":true,\"server_name\":\"h.example\"}}";
    }

    // The expected text is parsed and dumped again so spacing in the table does not matter, while
    // member order still does.
    void converts()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        const Json outbound = vu::links::linkToOutbound(link.toStdString());
        QCOMPARE(QString::fromStdString(outbound.dump()), QString::fromStdString(Json::parse(expected.toStdString()).dump()));
    }

    // Each row must make linkToOutbound throw ConversionError; the rows cover scheme detection,
    // per-protocol checks and checks on decoded bytes.
    void refuses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << "";
        QTest::newRow("unknown scheme") << "vmess://abc";
        QTest::newRow("no scheme") << "just text";
        QTest::newRow("vless bad uuid") << "vless://not-a-uuid@h:1";
        QTest::newRow("vless encryption") << "vless://" + QLatin1String(uuid) + "@h:1?encryption=aes";
        QTest::newRow("vless no port") << "vless://" + QLatin1String(uuid) + "@h";
        // 70000 is beyond the largest port, 65535.
        QTest::newRow("port out of range") << "vless://" + QLatin1String(uuid) + "@h:70000";
        // The vision flow is refused when paired with the ws transport.
        QTest::newRow("vision over ws") << "vless://" + QLatin1String(uuid) + "@h:1?security=tls&type=ws&flow=xtls-rprx-vision";
        QTest::newRow("reality without key") << "vless://" + QLatin1String(uuid) + "@h:1?security=reality";
        QTest::newRow("unknown transport") << "vless://" + QLatin1String(uuid) + "@h:1?type=kcp";
        // headerType=http on the default tcp transport is refused rather than ignored.
        QTest::newRow("tcp http header") << "vless://" + QLatin1String(uuid) + "@h:1?headerType=http";
        // Without brackets, the colons of an IPv6 address cannot be told apart from the port
        // separator.
        QTest::newRow("unbracketed ipv6") << "trojan://pw@2001:db8::1:443";
        QTest::newRow("bad host") << "trojan://pw@h%20x:443";
        QTest::newRow("trojan no password") << "trojan://@h:443";
        QTest::newRow("ss unknown method") << "ss://rot13:pw@h:1";
        QTest::newRow("ss bad base64") << "ss://!!!@h:1";
        QTest::newRow("ss unknown plugin") << "ss://aes-256-gcm:pw@h:1?plugin=kcptun";
        // Checks run on decoded bytes, so a percent-encoded NUL is refused.
        QTest::newRow("control characters") << "trojan://p%00w@h:443";
        // A lone 0xFF byte after decoding is not valid UTF-8 and is refused.
        QTest::newRow("invalid utf-8 password") << "trojan://p%FFw@h:443";
    }

    // Only the exception type is checked, not its message.
    void refuses()
    {
        QFETCH(QString, link);
        QVERIFY_THROWS_EXCEPTION(vu::links::ConversionError, vu::links::linkToOutbound(link.toStdString()));
    }

    // The executable: a banner line, then the document; a refused link gives one line on standard error
    // that does not quote the link, and a non-zero exit.
    void executable()
    {
        // The directory comes from a build-time macro, so the test runs the parser program built
        // alongside it.
        const QString parser = QStringLiteral(VOVORURI_BIN_DIR "/parser");
        QProcess ok;
        ok.start(parser, {QStringLiteral("trojan://secret-pw@h.example:443#T")});
        // A ten-second limit makes a hang fail the test instead of blocking it.
        QVERIFY(ok.waitForFinished(10000));
        QCOMPARE(ok.exitCode(), 0);
        const QByteArray out = ok.readAllStandardOutput();
        const qsizetype lineBreak = out.indexOf('\n');
        QVERIFY(lineBreak > 0);
        // Parsing starts at the first line break, skipping the banner; the first outbound must
        // carry the link's password.
        const Json document = Json::parse(out.mid(lineBreak).toStdString());
        JSON_COMPARE(document["outbounds"][0]["password"], Json("secret-pw"));

        QProcess refused;
        // The encoded space in the host makes this link refused; its password lets the checks
        // below confirm that the error line does not leak it.
        refused.start(parser, {QStringLiteral("trojan://secret-pw@bad%20host:443")});
        QVERIFY(refused.waitForFinished(10000));
        QVERIFY(refused.exitCode() != 0);
        const QByteArray error = refused.readAllStandardError();
        // Exactly one newline on standard error, so the message is one line prefixed with the
        // program name.
        QCOMPARE(error.count('\n'), 1);
        QVERIFY(error.startsWith("parser: "));
        QVERIFY(!error.contains("secret"));
        // A refused link writes nothing to standard output, not even the banner.
        QVERIFY(refused.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLinkParser)
#include "tst_link_parser.moc"
