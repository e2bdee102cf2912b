/*
 * Tests V2raySingParser, which runs an external link converter and builds a fixed client
 * configuration around the first outbound it returns. Each test creates a fresh FakeToolDirectory
 * whose files control what the converter prints (parser.out) and its exit code (parser.code), and
 * record the arguments it received (parser.args). The built document is checked byte for byte
 * against a fixture and for determinism. The tests also cover how tags are checked when outbounds
 * are added, and how each way the converter can fail maps to an error. Errors must never quote the
 * converter's answer.
 */
#include <QTest>

#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/V2raySingParser.h"

using namespace vu;
using Json = nlohmann::ordered_json;

// Compares JSON values through their text, so a failure shows both.
#define JSON_COMPARE(actual, expected) \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

namespace {

// Fixed settings keep the built document comparable with the fixture file; the addresses are from
// the documentation ranges.
CoreConfigSettings testSettings()
{
    return {QStringLiteral("https://doh.example.net/"),
            {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "2001:db8::1", "2001:db8::2"},
            QStringLiteral("check.example.org"),
            QStringLiteral("http://check.example.org/generate_204"),
            QStringLiteral("Ab-cd_ef01234567")};
}

// The converted outbound the fake converter hands back; its tag mixes Cyrillic and an emoji, so
// tag() and json() must carry UTF-8 through unchanged.
const QByteArray vlessOutbound = "{\"type\":\"vless\",\"tag\":\"Германия 🇩🇪\",\"server\":\"vpn.example.com\",\"server_port\":443,\"uuid\":\"5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10\",\"tls\":{\"enabled\":true,\"server_name\":\"vpn.example.com\"}}";

QByteArray fixture(const char *name)
{
    // VOVORURI_TEST_FIXTURES is a path prefix given at compile time.
    QFile file(QStringLiteral(VOVORURI_TEST_FIXTURES "/engine/") + QLatin1String(name));
    // A missing fixture gives an empty array, so the comparison fails instead of the test
    // crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCoreConfigBuilder : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FakeToolDirectory> tools;
    // QtProcessRunner starts the converter as a real process, found through the tool directory's
    // query.
    std::shared_ptr<ProcessRunner> runner = std::make_shared<QtProcessRunner>();

    // Each call makes a new parser tied to the current tool directory, so separate builds share no
    // state.
    V2raySingParser builder() { return V2raySingParser(runner, testSettings(), tools->query()); }

private Q_SLOTS:
    // A new directory per test keeps planted output and recorded arguments from leaking between
    // tests.
    void init() { tools = std::make_unique<test::FakeToolDirectory>(); }

    // The whole document, byte for byte; the converter gets the link as its one argument.
    void buildsTheFixedConfiguration()
    {
        tools->setParserOutbound(vlessOutbound);
        const QString link = QStringLiteral("vless://secret@vpn.example.com:443?a=1&b=2#x y");
        V2raySingParser b = builder();
        test::await(b.parse(link));
        QCOMPARE(b.tag(), QStringLiteral("Германия 🇩🇪"));
        // The fixture file ends with a newline that json() does not produce, so one is added
        // before comparing.
        QCOMPARE(b.json().toUtf8() + '\n', fixture("core_config.json"));
        // The converter writes its arguments one per line; the link, with its query, its fragment
        // and the space in it, arrives as a single argument.
        QCOMPARE(QString::fromUtf8(tools->read(QStringLiteral("parser.args"))), link + u'\n');
    }

    // Same converter output, same text: nothing time-, random- or path-dependent goes in.
    void sameOutputSameBytes()
    {
        tools->setParserOutbound(vlessOutbound);
        V2raySingParser first = builder();
        test::await(first.parse(QStringLiteral("vless://a")));
        V2raySingParser second = builder();
        test::await(second.parse(QStringLiteral("vless://a")));
        QCOMPARE(first.json(), second.json());
    }

    void beforeParse()
    {
        V2raySingParser b = builder();
        // Before any parse, all eight top-level sections are present and empty, in this fixed
        // order, with two-space indentation.
        QCOMPARE(b.json(), QStringLiteral("{\n  \"log\": {},\n  \"dns\": {},\n  \"ntp\": {},\n  \"inbounds\": [],\n"
                                          "  \"outbounds\": [],\n  \"route\": {},\n  \"experimental\": {}\n}"));
        tools->setParserOutbound(vlessOutbound);
        test::await(b.parse(QStringLiteral("vless://a")));
        // After a parse the dns section is filled, while ntp stays an empty object.
        QVERIFY(b.json().startsWith(QStringLiteral("{\n  \"log\": {},\n  \"dns\": {\n")));
        QVERIFY(b.json().contains(QStringLiteral("\n  \"ntp\": {},\n")));
    }

    void reservedTags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("refused");
        QTest::newRow("select") << "select" << true;
        QTest::newRow("auto") << "auto" << true;
        QTest::newRow("direct") << "direct" << false;
        QTest::newRow("block") << "block" << false;
        // For these three tags the test expects two outbounds carrying the tag. So the built-in
        // outbounds with those tags go in without the duplicate check, and only the converted one
        // is checked.
        QTest::newRow("dns-out") << "dns-out" << false;
    }

    // Only the selector, the URL test and the converted outbound go through the tag check.
    void reservedTags()
    {
        QFETCH(QString, tag);
        QFETCH(bool, refused);
        tools->setParserOutbound("{\"type\":\"trojan\",\"tag\":\"" + tag.toUtf8() + "\",\"server\":\"h\"}");
        V2raySingParser b = builder();
        if (refused) {
            try {
                test::await(b.parse(QStringLiteral("trojan://p@h:1")));
                QFAIL("parse succeeded");
            } catch (const V2rayParserError &e) {
                QVERIFY(e.type() == V2rayParserErrorType::tagIsExist);
                QCOMPARE(e.toString(), QStringLiteral("V2rayParserError: outbound with entered tag is already exists."));
            }
            // The refusal comes after select and auto were added, so a failed parse leaves a
            // partly built configuration behind.
            QCOMPARE(b.config()["outbounds"].size(), std::size_t(2)); // select and auto went in first
            return;
        }
        test::await(b.parse(QStringLiteral("trojan://p@h:1")));
        int count = 0;
        const Json config = b.config();
        for (const auto &outbound : config["outbounds"])
            count += outbound["tag"] == tag.toStdString();
        // Two matches: the built-in outbound with this tag and the converted one.
        QCOMPARE(count, 2);
    }

    void converterFailures_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("invalidUri");
        // A non-zero exit makes the link invalid even when the output holds usable JSON after a
        // banner line.
        QTest::newRow("exit code 1") << QByteArray("banner\n{\"outbounds\":[{\"tag\":\"a\"}]}") << 1 << true;
        // With exit code 0, JSON alone on the first line fails, with or without a line break after
        // it; in every other row the JSON follows a first banner line.
        QTest::newRow("banner only") << QByteArray("{\"outbounds\":[{\"tag\":\"a\",\"server\":\"h\"}]}") << 0 << false;
        QTest::newRow("json on the first line, line break after") << QByteArray("{\"outbounds\":[{\"tag\":\"a\"}]}\n") << 0 << false;
        QTest::newRow("not json") << QByteArray("banner\nnot json") << 0 << false;
        QTest::newRow("empty outbounds") << QByteArray("banner\n{\"outbounds\":[]}") << 0 << false;
        QTest::newRow("outbound not an object") << QByteArray("banner\n{\"outbounds\":[\"x\"]}") << 0 << false;
        QTest::newRow("tag not a text") << QByteArray("banner\n{\"outbounds\":[{\"tag\":5}]}") << 0 << false;
    }

    // A converter that fails is an invalid link; an answer that cannot be read fails with its own error,
    // and no error quotes the answer (it carries credentials).
    void converterFailures()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(bool, invalidUri);
        tools->write(QStringLiteral("parser.out"), output);
        tools->write(QStringLiteral("parser.code"), QByteArray::number(exitCode));
        V2raySingParser b = builder();
        try {
            test::await(b.parse(QStringLiteral("vless://a")));
            QFAIL("parse succeeded");
        } catch (const V2rayParserError &e) {
            // Only rows flagged invalidUri may end in this error type.
            QVERIFY(invalidUri);
            QVERIFY(e.type() == V2rayParserErrorType::invalidUri);
            QCOMPARE(e.toString(), QStringLiteral("V2rayParserError: Error parsing the uri."));
        } catch (const AppException &e) {
            QVERIFY(!invalidUri);
            // Every row's output that contains JSON holds a brace, so a brace in the message would
            // mean the answer had been quoted.
            QVERIFY(!e.toString().contains(u'{')); // the answer is never quoted
        }
    }

    void noToolDirectoryIsAnInvalidLink()
    {
        // A tool query that finds no directory fails like an invalid link, not with some other
        // error.
        V2raySingParser b(runner, testSettings(), [] { return std::optional<QString>(); });
        QVERIFY_THROWS_EXCEPTION(V2rayParserError, test::await(b.parse(QStringLiteral("vless://a"))));
    }

    // Only element 0 counts; an outbound without "server" gives a null first DNS rule.
    void firstOutboundOnlyAndMissingServer()
    {
        tools->write(QStringLiteral("parser.out"),
                     "banner\n{\"outbounds\":[{\"type\":\"ss\",\"tag\":\"one\"},{\"type\":\"ss\",\"tag\":\"two\",\"server\":\"x\"}]}");
        V2raySingParser b = builder();
        test::await(b.parse(QStringLiteral("ss://a")));
        const Json config = b.config();
        // The first outbound has no server field, so the domain of the first DNS rule, which is
        // taken from it, is null.
        QVERIFY(config["dns"]["rules"][0]["domain"].is_null());
        // The converted outbound sits at index 2, after select and auto. The second outbound in
        // the converter's list never appears among the eight.
        QCOMPARE(config["outbounds"].size(), std::size_t(8));
        JSON_COMPARE(config["outbounds"][2], Json::parse("{\"type\":\"ss\",\"tag\":\"one\"}"));
        QVERIFY(b.json().contains(QStringLiteral("\"domain\": null")));
    }

    // Tags compare as JSON values; two outbounds without a tag are equal.
    void tagRules()
    {
        V2raySingParser b = builder();
        b.addOutbound(Json::parse("{\"type\":\"direct\"}"));
        // An outbound without a tag is found by looking up a null JSON value.
        QCOMPARE(b.getTagIndex(Json()), std::optional<int>(0));
        // A second untagged outbound is refused, because its null tag equals the first one's.
        QVERIFY_THROWS_EXCEPTION(V2rayParserError, b.addOutbound(Json::parse("{\"type\":\"block\"}")));
        b.addOutbound(Json::parse("{\"type\":\"block\",\"tag\":\"b\"}"));
        QCOMPARE(b.getTagIndex(Json("b")), std::optional<int>(1));
        QCOMPARE(b.getTagIndex(Json("c")), std::nullopt);
        // The refused outbound was not added, so only two remain.
        QCOMPARE(b.config()["outbounds"].size(), std::size_t(2));
        QCOMPARE(toString(V2rayParserErrorType::tagIsExist), QStringLiteral("V2rayParserErrorType.tagIsExist"));
        QCOMPARE(toString(V2rayParserErrorType::invalidUri), QStringLiteral("V2rayParserErrorType.invalidUri"));
    }
};

QTEST_GUILESS_MAIN(TestCoreConfigBuilder)
#include "tst_core_config_builder.moc"
