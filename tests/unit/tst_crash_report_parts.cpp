#include <QTest>

#include "core/platform/FatalErrorTrap.h"
#include "core/platform/ReportScrubber.h"
#include "core/platform/SentryCrashReporter.h"
#include "core/platform/SentryDsn.h"

using namespace vu;

class TestCrashReportParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void productionLimits()
    {
        const SentryCrashReporterConfig config;
        QCOMPARE(config.sendTimeout, std::chrono::milliseconds(10000));
        QCOMPARE(config.maxOutstandingSends, 20);
        QCOMPARE(SentryCrashReporter::maxBreadcrumbs, 100);
    }

    void parsesProjectAddress_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("projectId");
        QTest::addColumn<QString>("envelopeUrl");

        QTest::newRow("hosted") << "https://abc123@o1.ingest.sentry.io/4507" << true << "abc123"
                                << "o1.ingest.sentry.io" << -1 << "4507"
                                << "https://o1.ingest.sentry.io/api/4507/envelope/";
        QTest::newRow("port and prefix") << "http://key@127.0.0.1:9000/reports/sentry/42" << true << "key"
                                         << "127.0.0.1" << 9000 << "42"
                                         << "http://127.0.0.1:9000/reports/sentry/api/42/envelope/";
        QTest::newRow("legacy secret is not kept") << "https://pub:priv@example.com/7/" << true << "pub"
                                                   << "example.com" << -1 << "7"
                                                   << "https://example.com/api/7/envelope/";
        QTest::newRow("empty") << "" << false << ""
                               << "" << -1 << ""
                               << "";
        QTest::newRow("garbage") << "not a project address" << false << ""
                                 << "" << -1 << ""
                                 << "";
        QTest::newRow("no key") << "https://example.com/42" << false << ""
                                << "" << -1 << ""
                                << "";
        QTest::newRow("no project") << "https://key@example.com/" << false << ""
                                    << "" << -1 << ""
                                    << "";
        QTest::newRow("project not a number") << "https://key@example.com/abc" << false << ""
                                              << "" << -1 << ""
                                              << "";
        QTest::newRow("other scheme") << "ftp://key@example.com/42" << false << ""
                                      << "" << -1 << ""
                                      << "";
        QTest::newRow("no host") << "https://key@/42" << false << ""
                                 << "" << -1 << ""
                                 << "";
    }

    void parsesProjectAddress()
    {
        QFETCH(QString, dsn);
        QFETCH(bool, valid);
        const auto parsed = SentryDsn::parse(dsn);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QString, publicKey);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, projectId);
        QFETCH(QString, envelopeUrl);
        QCOMPARE(parsed->publicKey, publicKey);
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port, port);
        QCOMPARE(parsed->projectId, projectId);
        QCOMPARE(parsed->envelopeUrl().toString(), envelopeUrl);
        QVERIFY2(!parsed->toString().contains(QLatin1String("priv")), qPrintable(parsed->toString()));
        QCOMPARE(SentryDsn::parse(parsed->toString())->envelopeUrl(), parsed->envelopeUrl());
    }

    void scrubsText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("bearer header") << "Authorization: Bearer eyAbc.def-123"
                                       << "Authorization: Bearer [Filtered]";
        QTest::newRow("basic header") << "authorization=Basic dXNlcjpwYXNz"
                                      << "authorization=Basic [Filtered]";
        QTest::newRow("bare bearer") << "sent with bearer abc_DEF.123 to server"
                                     << "sent with bearer [Filtered] to server";
        QTest::newRow("json body")
            << "{\"refreshToken\":\"rt-1\",\"email\":\"a@b.c\",\"code\": 123456}"
            << "{\"refreshToken\":\"[Filtered]\",\"email\":\"a@b.c\",\"code\": \"[Filtered]\"}";
        QTest::newRow("json names in any case")
            << "{\"ACCESS_TOKEN\": \"x\", \"Password\":\"p w\", \"clientSecret\":\"s\", \"key\":\"k\"}"
            << "{\"ACCESS_TOKEN\": \"[Filtered]\", \"Password\":\"[Filtered]\", "
               "\"clientSecret\":\"[Filtered]\", \"key\":\"[Filtered]\"}";
        QTest::newRow("form body") << "token=abc&code=777&lang=ru"
                                   << "token=[Filtered]&code=[Filtered]&lang=ru";
        QTest::newRow("free text") << "bad password: hunter2 for user"
                                   << "bad password: [Filtered] for user";
        QTest::newRow("login deep link") << "handling vovoruri://login?accessToken=a1&refreshToken=r1 failed"
                                         << "handling vovoruri://login?[Filtered] failed";
        QTest::newRow("http query") << "GET https://api.vovoruri.com/keys?id=5&token=zz (refused)."
                                    << "GET https://api.vovoruri.com/keys?[Filtered] (refused).";
        QTest::newRow("fragment") << "https://cabinet.vovoruri.com/cb#access_token=t"
                                  << "https://cabinet.vovoruri.com/cb#[Filtered]";
        QTest::newRow("plain url kept") << "GET https://api.vovoruri.com/profile failed"
                                        << "GET https://api.vovoruri.com/profile failed";
        QTest::newRow("vless") << "key vless://3f1c-uuid@1.2.3.4:443?security=tls#Home is invalid"
                               << "key [Filtered] is invalid";
        QTest::newRow("vmess") << "vmess://eyJhZGQiOiIxLjIuMy40In0="
                               << "[Filtered]";
        QTest::newRow("ss") << "\"ss://YWVzLTI1Ni1nY206cGFzcw@host:8388#x\""
                            << "\"[Filtered]\"";
        QTest::newRow("hysteria2") << "hysteria2://pw@h:443/?sni=a"
                                   << "[Filtered]";
        QTest::newRow("trojan tuic hysteria") << "trojan://p@h:1 tuic://u:p@h:2 hysteria://h:3?auth=x"
                                              << "[Filtered] [Filtered] [Filtered]";
        QTest::newRow("credentials in any url") << "proxy http://user:pass@10.0.0.1:3128/ down"
                                                << "proxy [Filtered] down";
        QTest::newRow("json web token") << "token expired: eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl"
                                        << "token expired: [Filtered]";
        QTest::newRow("status code kept") << "{\"statusCode\":500,\"error_code\":\"E1\"}"
                                          << "{\"statusCode\":500,\"error_code\":\"E1\"}";
        QTest::newRow("ordinary message") << "Failed to refresh access token"
                                          << "Failed to refresh access token";
        QTest::newRow("type names") << "std::out_of_range: index 7"
                                    << "std::out_of_range: index 7";
    }

    void scrubsText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ReportScrubber::text(input), expected);
        // Records are scrubbed when written and again when sent.
        QCOMPARE(ReportScrubber::text(expected), expected);
    }

    void recognisesSensitiveNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sensitive");
        for (const char *name :
            { "accessToken", "refresh_token", "token", "Authorization", "X-Api-Key", "password", "secret",
                "key", "code", "emailCode", "shareLink", "link", "accesstoken", "Cookie" })
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        for (const char *name :
            { "status_code", "statusCode", "url", "method", "email", "keyboard", "reason" })
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }

    void recognisesSensitiveNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, sensitive);
        QCOMPARE(ReportScrubber::isSensitiveKey(name), sensitive);
    }

    void scrubsJsonMembersAndStrings()
    {
        auto event = nlohmann::ordered_json::parse(
            "{\"message\": \"Authorization: Bearer abc\","
            " \"data\": {\"Authorization\": \"Bearer abc\", \"refreshToken\": {\"nested\": 1},"
            " \"status_code\": 401, \"url\": \"https://x/y?code=1\", \"list\": [\"vless://u@h:1\"]},"
            " \"absent\": {\"token\": null}}");
        ReportScrubber::json(event);
        auto text = [](const nlohmann::ordered_json &value) {
            return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                     : QStringLiteral("<not text>");
        };
        QCOMPARE(text(event["message"]), QStringLiteral("Authorization: Bearer [Filtered]"));
        QCOMPARE(text(event["data"]["Authorization"]), QStringLiteral("[Filtered]"));
        QCOMPARE(text(event["data"]["refreshToken"]), QStringLiteral("[Filtered]"));
        QCOMPARE(event["data"]["status_code"].get<int>(), 401);
        QCOMPARE(text(event["data"]["url"]), QStringLiteral("https://x/y?[Filtered]"));
        QCOMPARE(text(event["data"]["list"][0]), QStringLiteral("[Filtered]"));
        QVERIFY(event["absent"]["token"].is_null());
    }

    void parsesBacktraceLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("module");
        QTest::addColumn<qulonglong>("address");

        QTest::newRow("symbol") << "/opt/vu/bin/VovorUri(_ZN2vu7connectEv+0x1f) [0x55d0c0ffee10]" << true
                                << "vu::connect()"
                                << "/opt/vu/bin/VovorUri" << 0x55d0c0ffee10ULL;
        QTest::newRow("offset only") << "/lib/x86_64-linux-gnu/libc.so.6(+0x3bfd0) [0x7f0000003bfd]" << true
                                     << ""
                                     << "/lib/x86_64-linux-gnu/libc.so.6" << 0x7f0000003bfdULL;
        QTest::newRow("plain C symbol") << "./crash_child(main+0x42) [0x401142]" << true << "main"
                                        << "./crash_child" << 0x401142ULL;
        QTest::newRow("address only") << "[0x7ffc1234]" << true << ""
                                      << "" << 0x7ffc1234ULL;
        QTest::newRow("garbage") << "frames follow" << false << ""
                                 << "" << 0ULL;
    }

    void parsesBacktraceLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        const auto frame = FatalErrorTrap::parseBacktraceLine(line);
        QCOMPARE(frame.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QString, function);
        QFETCH(QString, module);
        QFETCH(qulonglong, address);
        QCOMPARE(frame->function, function);
        QCOMPARE(frame->module, module);
        QCOMPARE(qulonglong(frame->address), address);
    }
};

QTEST_GUILESS_MAIN(TestCrashReportParts)
#include "tst_crash_report_parts.moc"
