// The account client against the substitute account server, over loopback.

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AccountServer.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "domain/JsonText.h"
#include "account/VovorUriService.h"
#include "core/http/HttpService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"
#include "features/vpn/domain/errors/VpnErrors.h"
#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"
#include "support/FakeCrashReporter.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("anna@example.com");

// Filled by captureMessage only while secretsStayOutOfLogsAndReports has it installed;
// previousHandler keeps the replaced handler, so messages still reach it and it can be put back.
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

// The client's log; the substitute server runs in this process and prints its codes on purpose.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Skipping the server's category keeps its printed codes out of the capture, where the leak
    // check would count them as leaks.
    if (context.category && QByteArray(context.category) == "vovoruri.accountserver")
        return;
    // The category name stays in each line, so a leak can be traced to where it was logged.
    capturedLog.append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// Awaits the task and returns the message of an E; any other std::exception gives "unexpected
// error: " and its text, success gives "no error", so a wrong outcome shows as a failed comparison
// instead of an exception escaping the test. E is caught first, so an E that is also a
// std::exception keeps its own message.
template<typename E, typename T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        test::await(std::move(task));
    } catch (const E &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("unexpected error: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

} // namespace

class TestAccountService : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole test object; every service built here uses the same key file
    // path under keys/, so a new service can read what an earlier one protected.
    QTemporaryDir _dir;
    std::unique_ptr<AccountServer> _server;
    std::shared_ptr<JsonPreferencesStore> _preferences;
    std::shared_ptr<CachedSelectionDataStorageService> _cache;
    std::shared_ptr<VovorUriService> _service;
    QString _base;

    Json admin(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    // Adds the endpoint, such as "GET /profile", to settings like status, body, delayMs,
    // redirectTo, malformed or times, and posts them; the answer is printed if it lacks success.
    void fault(const char *endpoint, Json faultSettings)
    {
        faultSettings["endpoint"] = endpoint;
        const Json answer = admin("POST", "/_admin/faults", faultSettings);
        QVERIFY2(answer.value("success", false), answer.dump().c_str());
    }
    // Requests the server received for one path, in order.
    QList<Json> received(const QString &path)
    {
        QList<Json> out;
        // The comparison is exact, so requests to /app/config/ensure are not counted for
        // /app/config.
        for (const Json &entry : admin("GET", "/_admin/requests")) {
            if (QString::fromStdString(entry["path"].get<std::string>()) == path)
                out.append(entry);
        }
        return out;
    }
    // Each call builds a new storage over the same preferences, key file and cache, so a second
    // service sees what the first stored, which the tests use as a restart; limit shortens the
    // per-request time limit.
    std::shared_ptr<VovorUriService> newService(std::chrono::milliseconds limit = 2s)
    {
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        auto storage = std::make_shared<AuthorisationDataStorageService>(_preferences, protection);
        AccountDurations durations;
        durations.requestLimit = limit;
        return std::make_shared<VovorUriService>(storage, _cache, _base, durations);
    }
    // Requests a code, fetches it from the server's test endpoint (the address percent-encoded in
    // the query) and signs in with it.
    void signIn()
    {
        test::await(_service->requestEmailCode(kEmail));
        const Json code = admin("GET", "/_test/email-code?email=anna%40example.com");
        test::await(_service->loginWithCode(QString::fromStdString(code["code"].get<std::string>())));
    }

private Q_SLOTS:
    // Runs before each test: a new server from the fixture on a free port, and fresh preferences,
    // cache and service, so no test sees another's state.
    void init()
    {
        QVERIFY(_dir.isValid());
        const Json fixture = AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json"));
        _server = std::make_unique<AccountServer>(fixture);
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // Removed before the store loads, so it starts empty instead of reading the previous
        // test's file.
        QFile::remove(_dir.filePath(QStringLiteral("preferences.json")));
        _preferences = std::make_shared<JsonPreferencesStore>(_dir.filePath(QStringLiteral("preferences.json")));
        test::await(_preferences->load());
        _cache = std::make_shared<CachedSelectionDataStorageService>(_preferences);
        _service = newService();
    }

    void cleanup()
    {
        // The reporter installed by secretsStayOutOfLogsAndReports lives on that test's stack;
        // detaching it here also covers that test ending early.
        HttpService::instance().setCrashReporter(nullptr);
        test::spin(20ms); // lets un-awaited cache writes land before the store goes
        _service.reset();
        _cache.reset();
        _preferences.reset();
        _server.reset();
    }

    void emailSignInCatalogueAndKey()
    {
        signIn();
        QCOMPARE(_service->authStatus(), AuthStatus::authorised);
        QCOMPARE(_service->email(), kEmail);
        const auto stored = _service->authorisationDataStorage()->getAuthorisationData();
        QVERIFY(stored);
        QCOMPARE(stored->id, QStringLiteral("u-1"));
        // The protected copy in storage must carry the same refresh token as the live session.
        QCOMPARE(stored->refreshToken, *_service->refreshToken());

        // Union by id, first position wins, unknown protocol names still join; the cache follows.
        const QList<Json> countries = test::await(_service->getAvailableCountries(QStringLiteral("sub-pro-2031")));
        QStringList ids;
        for (const Json &country : countries)
            ids.append(QString::fromStdString(country["id"].get<std::string>()));
        QCOMPARE(ids, (QStringList {"nl", "de", "fi", "jp"}));
        QCOMPARE(countries[0]["load"].get<int>(), 3);
        QCOMPARE(countries[1]["name"].get<std::string>(), std::string("Germany"));
        // getAvailableCountries does not await its cache write; the spin gives it time to land.
        test::spin(50ms);
        const auto cached = _cache->getSubscriptionCachedData();
        QVERIFY(cached);
        QCOMPARE(cached->lastSelectedSubscriptionPlanId, QStringLiteral("sub-pro-2031"));
        QCOMPARE(cached->lastSelectedSubscriptionPlanName, QStringLiteral("NaN"));
        QCOMPARE(cached->availableCountries.size(), 4);

        QList<RegionEntity> regions;
        for (const Json &country : countries)
            regions.append(RegionEntity::fromJson(country));
        // Regions are registered for every protocol before nl is chosen, so the choice is kept
        // instead of falling back to "fastest".
        _service->addRegionsToAllProtocols(regions);
        test::await(_service->setLastSellectedCountryId(QStringLiteral("nl")));

        GetVpnKeyUsecase usecase(_service);
        // The argument 1 is the counter that shows up in the request body checked below.
        const auto key = test::await(usecase.call(1));
        QCOMPARE(key.value(QStringLiteral("key")), QStringLiteral("vless://00000000-0000-4000-8000-000000000002@127.0.0.1:2?security=tls#nl"));
        QCOMPARE(key.value(QStringLiteral("countryFlag")), QStringLiteral("🇳🇱"));
        const QList<Json> sent = received(QStringLiteral("/app/config/ensure"));
        QCOMPARE(sent.size(), 1);
        // Compared as text, so the field order country, protocol, subscriptionId, counter is part
        // of what is checked.
        QCOMPARE(sent[0]["body"].get<std::string>(),
                 std::string("{\"country\":\"nl\",\"protocol\":\"vless\",\"subscriptionId\":\"sub-pro-2031\",\"counter\":1}"));
    }

    void refreshTokenIsStoredProtected()
    {
        signIn();
        test::await(_preferences->load()); // the file, not the memory
        QFile file(_preferences->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QVERIFY(contents.contains("auth_data"));
        // The refresh token must not appear in plain text, while the marker shows the stored value
        // went through AesGcmDataProtection.
        QVERIFY(!contents.contains(_service->refreshToken()->toUtf8()));
        QVERIFY(contents.contains(AesGcmDataProtection::marker.toUtf8()));

        // A new run restores the session from the file and refreshes.
        auto restarted = newService();
        // The restarted service reads the session from the file through its own storage;
        // checkPreviouslyAuthorisation then confirms the restored session.
        test::await(restarted->initializeAuthData());
        QCOMPARE(restarted->authStatus(), AuthStatus::authorised);
        QCOMPARE(restarted->email(), kEmail);
        QVERIFY(restarted->accessToken());
        QVERIFY(test::await(restarted->checkPreviouslyAuthorisation()));
    }

    void expiredAccessTokenIsRefreshedOnce()
    {
        signIn();
        const QString before = *_service->accessToken();
        // The next /profile is refused, so the new access token can only come from the single
        // refresh that follows.
        admin("POST", "/_admin/expire-access-tokens");
        const Json profile = test::await(_service->getUserData());
        QCOMPARE(profile["email"].get<std::string>(), kEmail.toStdString());
        QVERIFY(*_service->accessToken() != before);
        QCOMPARE(received(QStringLiteral("/profile")).size(), 3); // sign-in, refused, repeated
        QCOMPARE(received(QStringLiteral("/auth/refresh-token")).size(), 1);
    }

    void resourceThatKeepsRefusingGivesUpAfterFourSends()
    {
        signIn();
        // Clearing the request log first keeps the sign-in's own requests out of the counts below.
        admin("DELETE", "/_admin/requests");
        // Without times the fault holds for every request, so each refresh is followed by another
        // refusal until the client stops at four sends of each.
        fault("GET /profile", {{"status", 401}});
        QCOMPARE(failureOf<AppException>(_service->getUserData()), QStringLiteral("Failed to connect to server"));
        QCOMPARE(received(QStringLiteral("/profile")).size(), 4);
        QCOMPARE(received(QStringLiteral("/auth/refresh-token")).size(), 4);
    }

    void refusedRefreshNeedsSignIn()
    {
        signIn();
        // Revoking makes the refresh itself fail, so the expired access token cannot be replaced
        // and the session drops to notAuthorised.
        admin("POST", "/_admin/revoke", {{"email", kEmail.toStdString()}});
        admin("POST", "/_admin/expire-access-tokens");
        QCOMPARE(failureOf<AppException>(_service->getUserData()), QStringLiteral("Re-authentication required"));
        QCOMPARE(_service->authStatus(), AuthStatus::notAuthorised);
        QVERIFY(!test::await(_service->checkAuthorisation()));
    }

    void keyRequestFallsBackOn404()
    {
        signIn();
        fault("POST /app/config/ensure", {{"status", 404}});
        // The 404 at the ensure endpoint makes the client send the same body, counter 2 included,
        // to /app/config.
        const Json answer = test::await(_service->getKeyTrojan(QStringLiteral("sub-pro-2031"), 2));
        QCOMPARE(answer["key"].get<std::string>(), std::string("trojan://trojan-secret@127.0.0.1:4#tr"));
        const QList<Json> first = received(QStringLiteral("/app/config/ensure"));
        const QList<Json> fallback = received(QStringLiteral("/app/config"));
        QCOMPARE(first.size(), 1);
        QCOMPARE(fallback.size(), 1);
        QVERIFY(fallback[0]["body"] == first[0]["body"]);
        QVERIFY(first[0]["body"].get<std::string>().find("\"counter\":2") != std::string::npos);

        // A 404 at the fallback too reaches the status mapping.
        fault("POST /app/config", {{"status", 404}});
        QCOMPARE(failureOf<AppException>(_service->getKeyTrojan(QStringLiteral("sub-pro-2031"), 1)),
                 QStringLiteral("gettingVpnKeyError"));
    }

    void keyStatusMapping_data()
    {
        // Each row maps an ensure status to the message the client fails with; the texts are the
        // client's own keys, spelled as it spells them.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("400") << 400 << "noActiveSubsribtions";
        QTest::newRow("500") << 500 << "keyGenerationError";
        QTest::newRow("403") << 403 << "gettingVpnKeyError";
    }
    void keyStatusMapping()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        signIn();
        fault("POST /app/config/ensure", {{"status", status}});
        QCOMPARE(failureOf<AppException>(_service->getKeyVless(QStringLiteral("sub-pro-2031"), 1)), message);
    }

    void redirectChainOnPostEndsAfterFourAttempts()
    {
        signIn();
        // The endpoint relocates to itself, so following would never end; the client stops after
        // four sends and reports a transport failure.
        fault("POST /app/config/ensure", {{"redirectTo", "/app/config/ensure"}});
        QCOMPARE(failureOf<AppException>(_service->getKeyVless(QStringLiteral("sub-pro-2031"), 1)),
                 QStringLiteral("Failed to connect to server"));
        QCOMPARE(received(QStringLiteral("/app/config/ensure")).size(), 4);
    }

    void redirectWithoutLocation()
    {
        signIn();
        // A 307 with no Location header and an empty body; the message joins the status, the empty
        // body and the reason after a line break.
        fault("GET /profile", {{"status", 307}, {"body", ""}});
        QCOMPARE(failureOf<AppException>(_service->getUserData()),
                 QStringLiteral("Failed to make authenticated request (307): \nNo relocation url"));
    }

    void timeouts()
    {
        signIn();
        // times 1 limits the fault to the next request; a 408 answer fails the same way as a
        // request the client abandons.
        fault("GET /profile", {{"status", 408}, {"times", 1}});
        QCOMPARE(failureOf<TimeoutException>(_service->getUserData()), QStringLiteral("Timeout"));

        // A server slower than the (shortened) request limit.
        auto impatient = newService(150ms);
        // Copies the signed-in session, so the impatient service needs no sign-in of its own.
        impatient->restoreSession(_service->session());
        fault("GET /profile", {{"delayMs", 600}, {"times", 1}});
        QCOMPARE(failureOf<TimeoutException>(impatient->getUserData()), QStringLiteral("Timeout"));

        fault("POST /app/config/ensure", {{"delayMs", 600}, {"times", 1}});
        GetVpnKeyUsecase usecase(impatient);
        // Through the usecase a timeout becomes GettingKeyTimeoutError, for a slow answer and for
        // a 408 alike.
        QCOMPARE(failureOf<GettingKeyTimeoutError>(usecase.call(1)), QStringLiteral("Timeout exception while getting vpn key"));
        fault("POST /app/config/ensure", {{"status", 408}, {"times", 1}});
        QCOMPARE(failureOf<GettingKeyTimeoutError>(usecase.call(2)), QStringLiteral("Timeout exception while getting vpn key"));
        // 700 ms exceeds the 600 ms delays, so the late answers arrive during this test and not
        // during the next.
        test::spin(700ms); // the late answers arrive and are dropped
    }

    // Six requests that the server holds back would take every connection the shared client opens to one
    // host; each is abandoned at its time limit, so the seventh still gets through.
    void stalledRequestsEndAtTheirLimit()
    {
        signIn();
        auto impatient = newService(150ms);
        impatient->restoreSession(_service->session());
        // 10 s is far beyond the 150 ms limit, so each of the six ends at the client's limit
        // rather than with an answer.
        fault("GET /profile", {{"delayMs", 10000}, {"times", 6}});
        for (int i = 0; i < 6; ++i)
            QCOMPARE(failureOf<TimeoutException>(impatient->getUserData()), QStringLiteral("Timeout"));
        const Json profile = test::await(impatient->getUserData());
        QCOMPARE(profile["email"].get<std::string>(), kEmail.toStdString());
        QCOMPARE(received(QStringLiteral("/profile")).size(), 8); // the sign-in's, six held back, the last
    }

    // The one-shot client of an unauthorised call goes with its request, however that ends.
    void oneShotClientIsReleasedWhenItsRequestEnds()
    {
        test::LoopbackHttpServer silent;
        QVERIFY(silent.start());
        // The silent server accepts and never answers, so the refresh ends only by the 100 ms
        // limit.
        silent.setNeverAnswer(true);
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        AccountDurations durations;
        durations.requestLimit = 100ms;
        VovorUriService service(std::make_shared<AuthorisationDataStorageService>(_preferences, protection), _cache,
                                silent.url(QString()).toString(QUrl::StripTrailingSlash), durations);
        VovorUriService::Session session;
        session.refreshToken = QStringLiteral("refresh-token");
        // A session with only a refresh token; the refresh is an unauthorised call, made on a
        // one-shot client.
        service.restoreSession(session);
        QCOMPARE(failureOf<TimeoutException>(service.refreshAccessToken()), QStringLiteral("Timeout"));
        QCOMPARE(silent.requests().size(), 1);
        // QTRY_COMPARE polls, since the connection may close after the timeout has already been
        // reported.
        QTRY_COMPARE(silent.closedConnectionCount(), 1);
    }

    void emailCodeRequestFailures()
    {
        // An address the server lacks is refused by the server; one with a leading space is
        // refused by the client before any request goes out.
        QCOMPARE(failureOf<AppException>(_service->requestEmailCode(QStringLiteral("nobody@example.com"))),
                 QStringLiteral("userNotFoundErrorMessage"));
        QCOMPARE(failureOf<AppException>(_service->requestEmailCode(QStringLiteral(" anna@example.com"))),
                 QStringLiteral("Invalid email format"));
        QCOMPARE(failureOf<AppException>(_service->resendEmailCode()), QStringLiteral("userNotFoundErrorMessage"));

        // With an empty body the failure is the parser's, not the status message that the 503
        // below produces.
        fault("POST /auth/email-request", {{"status", 500}, {"body", ""}, {"times", 1}});
        QCOMPARE(failureOf<FormatException>(_service->requestEmailCode(kEmail)), QStringLiteral("Unexpected end of input"));
        fault("POST /auth/email-request", {{"status", 503}, {"body", "{\"errorCode\":\"DOWN\"}"}, {"times", 1}});
        QCOMPARE(failureOf<AppException>(_service->requestEmailCode(kEmail)),
                 QStringLiteral("Failed to send email code: (503) \n{\"errorCode\":\"DOWN\"}"));
        // 307 with an empty body fails before the redirect; with a JSON body it is followed.
        fault("POST /auth/email-request", {{"redirectTo", "/auth/email-request"}, {"times", 1}});
        QCOMPARE(failureOf<FormatException>(_service->requestEmailCode(kEmail)), QStringLiteral("Unexpected end of input"));
        // Failed requests leave the status at none; only the successful one moves it to
        // authorisationInProcess.
        QCOMPARE(_service->authStatus(), AuthStatus::none);
        fault("POST /auth/email-request", {{"redirectTo", "/auth/email-request"}, {"body", "{\"moved\":true}"}, {"times", 1}});
        test::await(_service->requestEmailCode(kEmail));
        QCOMPARE(_service->authStatus(), AuthStatus::authorisationInProcess);
        QCOMPARE(received(QStringLiteral("/auth/email-request")).size(), 6); // the invalid ones sent nothing
    }

    void wrongOrReusedCode()
    {
        test::await(_service->requestEmailCode(kEmail));
        // A wrong code fails; the right one signs in once, and the same code used again fails with
        // the same message.
        QCOMPARE(failureOf<AppException>(_service->loginWithCode(QStringLiteral("000000x"))),
                 QStringLiteral("Failed to login with email code"));
        const Json code = admin("GET", "/_test/email-code?email=anna%40example.com");
        const QString value = QString::fromStdString(code["code"].get<std::string>());
        test::await(_service->loginWithCode(value));
        QCOMPARE(failureOf<AppException>(_service->loginWithCode(value)), QStringLiteral("Failed to login with email code"));
    }

    void malformedAnswerFailsWithoutStoring()
    {
        test::await(_service->requestEmailCode(kEmail));
        const Json code = admin("GET", "/_test/email-code?email=anna%40example.com");
        // One malformed answer: the sign-in fails with a parser message and leaves no session in
        // storage.
        fault("POST /auth/email-login", {{"malformed", true}, {"times", 1}});
        QVERIFY(failureOf<FormatException>(_service->loginWithCode(QString::fromStdString(code["code"].get<std::string>())))
                    .startsWith(QStringLiteral("Invalid JSON")));
        QVERIFY(!_service->authorisationDataStorage()->getAuthorisationData());
    }

    void subscriptionChoiceAndCache()
    {
        signIn();
        // With the email cleared, email() falls back to the user id once the subscription is
        // chosen.
        VovorUriService::Session withoutLabel = _service->session();
        withoutLabel.email.clear();
        _service->restoreSession(withoutLabel);
        const auto chosen = test::await(_service->getActiveVpnSubscription());
        QVERIFY(chosen);
        QCOMPARE((*chosen)["id"].get<std::string>(), std::string("sub-pro-2031"));
        QCOMPARE(_service->email(), QStringLiteral("u-1"));
        auto cached = _cache->getSubscriptionCachedData();
        QVERIFY(cached);
        // Compared as text, so the field order and the empty availableCountries of a fresh record
        // are fixed.
        QCOMPARE(json::dump(cached->toJson()),
                 QStringLiteral("{\"lastSelectedSubscriptionPlanId\":\"sub-pro-2031\",\"lastSelectedSubscriptionPlanName\":\"Classic Pro\",\"lastSelectedSubscriptionExpiryDate\":\"2031-01-01T00:00:00Z\",\"availableCountries\":[]}"));

        // The same id again: nothing is written even though the stored name differs.
        SubscriptionCachedData edited = *cached;
        edited.lastSelectedSubscriptionPlanName = QStringLiteral("Old name");
        test::await(_cache->saveSubscriptionCachedData(edited));
        test::await(_service->getActiveVpnSubscription());
        QCOMPARE(_cache->getSubscriptionCachedData()->lastSelectedSubscriptionPlanName, QStringLiteral("Old name"));

        // An empty list means no active subscription; a 502 means a fetch failure.
        fault("GET /profile/subscriptions", {{"status", 200}, {"body", "[]"}, {"times", 1}});
        QVERIFY(!test::await(_service->getActiveVpnSubscription()));
        fault("GET /profile/subscriptions", {{"status", 502}, {"times", 1}});
        QCOMPARE(failureOf<AppException>(_service->getActiveVpnSubscription()), QStringLiteral("Failed to fetch subscriptions"));
        // One subscription with an unreadable endAt fails the whole answer though the other is
        // readable, and the cache keeps the name set above.
        const char *badDates = "[{\"id\":\"a\",\"userId\":\"u\",\"endAt\":\"soon\",\"plan\":{\"type\":\"vpn\",\"name\":\"A\"}},{\"id\":\"b\",\"userId\":\"u\",\"endAt\":\"2030-01-01T00:00:00Z\",\"plan\":{\"type\":\"vpn\",\"name\":\"B\"}}]";
        fault("GET /profile/subscriptions", {{"status", 200}, {"body", badDates}, {"times", 1}});
        QVERIFY(failureOf<FormatException>(_service->getActiveVpnSubscription()).contains(QStringLiteral("endAt")));
        QCOMPARE(_cache->getSubscriptionCachedData()->lastSelectedSubscriptionPlanName, QStringLiteral("Old name"));
    }

    void noVpnSubscriptionMeansNoKey()
    {
        // This account has no VPN subscription; its stored id is 4242, and asking for a key fails
        // with VpnSubscriptionNotExistsError without writing the cache.
        test::await(_service->requestEmailCode(QStringLiteral("tg@example.com")));
        const Json code = admin("GET", "/_test/email-code?email=tg%40example.com");
        test::await(_service->loginWithCode(QString::fromStdString(code["code"].get<std::string>())));
        QCOMPARE(_service->email(), QStringLiteral("tg@example.com"));
        QCOMPARE(_service->authorisationDataStorage()->getAuthorisationData()->id, QStringLiteral("4242"));
        GetVpnKeyUsecase usecase(_service);
        QCOMPARE(failureOf<VpnSubscriptionNotExistsError>(usecase.call(1)), QStringLiteral("No active VPN subscription"));
        QVERIFY(!_cache->getSubscriptionCachedData());

        // A numeric id fails with some other exception type, which failureOf reports with its
        // unexpected error prefix.
        const char *numericId = "[{\"id\":7,\"userId\":\"u\",\"endAt\":\"2030-01-01T00:00:00Z\",\"plan\":{\"type\":\"vpn\",\"name\":\"A\"}}]";
        fault("GET /profile/subscriptions", {{"status", 200}, {"body", numericId}});
        QVERIFY(failureOf<VpnSubscriptionNotExistsError>(usecase.call(1)).startsWith(QStringLiteral("unexpected error")));
    }

    void selectionRecords()
    {
        GetSelectedRegionUsecase selected(_service);
        // Before any choice every read gives "fastest", and the selected region is
        // ConnectedRegionEntity::fastest().
        QCOMPARE(_service->lastSellectedCountryId(), QStringLiteral("fastest"));
        QCOMPARE(selected.call(), ConnectedRegionEntity::fastest());
        QCOMPARE(_service->getLastSelectedCountryForProtocol(VpnProtocol::trojan), std::optional<QString>("fastest"));

        // Nothing loaded yet: every protocol goes to "fastest".
        test::await(_service->setLastSellectedCountryId(QStringLiteral("de")));
        QCOMPARE(*_preferences->getString(CachedSelectionDataStorageService::protocolRegionsKey),
                 QStringLiteral("{\"protocolRegions\":{\"VLESS\":\"fastest\",\"ShadowSocks\":\"fastest\",\"Trojan\":\"fastest\"}}"));

        // de joins every protocol's list, then Trojan's list is emptied, so the next choice of de
        // reaches VLESS and ShadowSocks only.
        _service->addRegionsToAllProtocols({RegionEntity {"de", "Germany", "🇩🇪"}});
        _service->setRegionsForProtocol(VpnProtocol::trojan, {});
        test::await(_service->setLastSellectedCountryId(QStringLiteral("de")));
        QCOMPARE(*_preferences->getString(CachedSelectionDataStorageService::protocolRegionsKey),
                 QStringLiteral("{\"protocolRegions\":{\"VLESS\":\"de\",\"ShadowSocks\":\"de\",\"Trojan\":\"fastest\"}}"));
        QCOMPARE(selected.call(), (ConnectedRegionEntity {"🇩🇪", "Germany"}));

        // Switching protocol: changed before the wait, country record holds exactly the new entry.
        auto switching = _service->setSelectedProtocol(VpnProtocol::trojan);
        QCOMPARE(_service->selectedProtocol(), VpnProtocol::trojan);
        QCOMPARE(_service->lastSellectedCountryId(), QStringLiteral("fastest"));
        test::await(std::move(switching));
        QCOMPARE(*_preferences->getString(VovorUriService::selectedProtocolKey), QStringLiteral("Trojan"));
        QCOMPARE(*_preferences->getString(CachedSelectionDataStorageService::countryDataKey),
                 QStringLiteral("{\"protocolCountries\":{\"Trojan\":\"fastest\"}}"));

        // A region the catalogue lacks is reset to "fastest" by the key request; the flag still uses it.
        signIn();
        test::await(_service->setSelectedProtocol(VpnProtocol::shadowsocks));
        // A cached catalogue holding de and its emoji while clearRegions empties the service's own
        // lists: the key request resets ShadowSocks to "fastest", takes the flag from the cache,
        // and VLESS keeps de.
        SubscriptionCachedData cache {"sub-pro-2031", "Classic Pro", "2031-01-01T00:00:00Z",
                                      {Json {{"id", "de"}, {"emoji", "🇩🇪"}}}};
        test::await(_cache->saveSubscriptionCachedData(cache));
        _service->clearRegions();
        GetVpnKeyUsecase usecase(_service);
        const auto key = test::await(usecase.call(3));
        QCOMPARE(key.value(QStringLiteral("countryFlag")), QStringLiteral("🇩🇪"));
        QCOMPARE(*_service->getLastSelectedCountryForProtocol(VpnProtocol::shadowsocks), QStringLiteral("fastest"));
        QCOMPARE(*_service->getLastSelectedCountryForProtocol(VpnProtocol::vless), QStringLiteral("de"));
        // The key request sent "fastest" as its country.
        QVERIFY(received(QStringLiteral("/app/config/ensure")).last()["body"].get<std::string>().find("\"country\":\"fastest\"")
                != std::string::npos);

        // Restored at start-up by exact display name.
        test::await(_preferences->setString(VovorUriService::selectedProtocolKey, QStringLiteral("trojan")));
        auto restarted = newService();
        test::await(restarted->initializeAuthData());
        QCOMPARE(restarted->selectedProtocol(), VpnProtocol::vless);
    }

    // Outside the tests the request limit is 20 s.
    void productionDurations() { QCOMPARE(AccountDurations::production().requestLimit, std::chrono::milliseconds(20000)); }

    void credentialsStayWithTheirOrigin_data()
    {
        // Each row names a kind of call and the credential it carries; the test dispatches on the
        // name.
        QTest::addColumn<QString>("call");
        QTest::newRow("profile (GET, bearer token)") << "profile";
        QTest::newRow("key request (POST, bearer token)") << "key";
        QTest::newRow("token refresh (refresh token)") << "refresh";
        QTest::newRow("code request (address)") << "emailCode";
        QTest::newRow("code sign-in (address and code)") << "codeSignIn";
    }

    // The account server answers every request with a relocation to a second server on another port:
    // the second server never sees the request, and the call fails as a transport failure.
    void credentialsStayWithTheirOrigin()
    {
        QFETCH(QString, call);
        test::LoopbackHttpServer origin;
        test::LoopbackHttpServer elsewhere;
        QVERIFY(origin.start());
        QVERIFY(elsewhere.start());
        // Every answer is a 307 pointing at the second server's /take.
        origin.setResponse({307, "{}", "application/json", {{"Location", elsewhere.url(QStringLiteral("/take")).toEncoded()}}});
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        auto service = std::make_shared<VovorUriService>(
            std::make_shared<AuthorisationDataStorageService>(_preferences, protection), _cache,
            origin.url(QString()).toString(QUrl::StripTrailingSlash));
        VovorUriService::Session session;
        session.email = kEmail;
        session.accessToken = QStringLiteral("access-secret");
        session.refreshToken = QStringLiteral("refresh-secret");
        service->restoreSession(session);

        QString failure;
        try {
            if (call == QLatin1String("profile"))
                test::await(service->getUserData());
            else if (call == QLatin1String("key"))
                test::await(service->getKeyVless(QStringLiteral("sub-1"), 1));
            else if (call == QLatin1String("refresh"))
                test::await(service->refreshAccessToken());
            else if (call == QLatin1String("emailCode"))
                test::await(service->requestEmailCode(kEmail));
            else
                test::await(service->loginWithCode(QStringLiteral("123456-secret")));
            failure = QStringLiteral("no error");
        } catch (const HttpClientException &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QStringLiteral("unexpected error: ") + QString::fromUtf8(e.what());
        }
        // The failure must name the other origin yet carry neither the secret values nor the local
        // part of kEmail.
        QVERIFY2(failure.contains(QLatin1String("another origin")), qPrintable(failure));
        for (const char *secret : {"secret", "anna"})
            QVERIFY2(!failure.contains(QLatin1String(secret)), qPrintable(failure));
        // The spin gives a redirected connection time to show up before the counts are read.
        test::spin(50ms);
        QCOMPARE(origin.requests().size(), 1);
        QCOMPARE(elsewhere.connectionCount(), 0);
    }

    void secretsStayOutOfLogsAndReports()
    {
        // A fake reporter and the vovoruri categories switched on, so breadcrumbs, captured errors
        // and log lines can all be searched.
        test::FakeCrashReporter reporter;
        HttpService::instance().setCrashReporter(&reporter);
        QLoggingCategory::setFilterRules(QStringLiteral("vovoruri.*=true"));
        capturedLog.clear();
        previousHandler = qInstallMessageHandler(captureMessage);

        signIn();
        // Expiring the tokens forces a refresh, so refresh requests and the new tokens pass
        // through logging too.
        admin("POST", "/_admin/expire-access-tokens");
        test::await(_service->getAvailableCountries(QStringLiteral("sub-pro-2031")));
        // One 500 at the ensure endpoint gives one captured error; the key fetched after it adds
        // the key itself to the secrets.
        fault("POST /app/config/ensure", {{"status", 500}, {"times", 1}});
        QCOMPARE(failureOf<AppException>(_service->getKeyVless(QStringLiteral("sub-pro-2031"), 1)), QStringLiteral("keyGenerationError"));
        GetVpnKeyUsecase usecase(_service);
        const auto key = test::await(usecase.call(1));

        // Put back before any assertion, so a failing check does not leave the handler, filter
        // rules or reporter installed.
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
        HttpService::instance().setCrashReporter(nullptr);

        // Tokens are read after the refresh; each code sent in a request body is added, so at
        // least four means a code was found.
        QStringList secrets {*_service->accessToken(), *_service->refreshToken(), key.value(QStringLiteral("key"))};
        for (const Json &entry : admin("GET", "/_admin/requests")) {
            const Json body = Json::parse(entry["body"].get<std::string>(), nullptr, false);
            if (body.is_object() && body.contains("code"))
                secrets.append(QString::fromStdString(body["code"].get<std::string>()));
        }
        QVERIFY(secrets.size() >= 4);
        QVERIFY(!reporter.breadcrumbs.isEmpty());
        QCOMPARE(reporter.captured.size(), 1); // the 500
        QString everything = capturedLog.join(QLatin1Char('\n'));
        for (const Breadcrumb &crumb : reporter.breadcrumbs)
        {
            everything += crumb.message;
            for (const QVariant &value : crumb.data)
                everything += QLatin1Char(' ') + value.toString();
        }
        for (const CapturedError &error : reporter.captured)
            everything += error.value;
        // The endpoint must appear, showing the capture holds the traffic; an empty capture would
        // pass the leak check trivially.
        QVERIFY(everything.contains(QStringLiteral("/app/config/ensure")));
        for (const QString &secret : secrets)
            QVERIFY2(!everything.contains(secret), qPrintable(QStringLiteral("leaked a secret of length %1").arg(secret.size())));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAccountService)
#include "tst_account_service.moc"
