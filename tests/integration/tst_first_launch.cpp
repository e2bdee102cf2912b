// The start screen's flow and the guard of "/" against the substitute account server and loopback probe
// sites, with a short network retry interval.

#include <QTemporaryDir>
#include <QTest>

#include "AccountServer.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/locator/ServiceLocator.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/NetworkInterfaces.h"
#include "core/platform/PreferencesStore.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "features/first_launch/presentation/AuthenticationGuard.h"
#include "features/first_launch/presentation/bloc/FirstScreenBloc.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAsync.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

// Retry interval handed to every bloc; the tests wait in multiples of it (3, 5, 10 intervals) so
// that any retry still due has time to show up before states or hits are compared.
constexpr auto kRetry = 30ms;
// signIn asks the server for this address's code in its URL-encoded form, so the two spellings
// must change together.
const QString kEmail = QStringLiteral("anna@example.com");

// Maps each state to the label stored in _states, which is what the tests compare. settled()
// relies on "Authorized", "Unauthorized" and the "Error" prefix. An unmatched type yields "?",
// which no expected list contains, so an unknown state makes the comparisons fail.
QString nameOf(const std::shared_ptr<FirstScreenState> &state)
{
    if (std::dynamic_pointer_cast<FirstScreenLoadingState>(state))
        return QStringLiteral("Loading");
    if (std::dynamic_pointer_cast<FirstScreenAuthorizedState>(state))
        return QStringLiteral("Authorized");
    if (std::dynamic_pointer_cast<FirstScreenUnauthorizedState>(state))
        return QStringLiteral("Unauthorized");
    if (std::dynamic_pointer_cast<NoInternetConnectionState>(state))
        return QStringLiteral("NoInternet");
    // The error text is part of the label, so a failed comparison prints why the flow stopped.
    if (auto error = std::dynamic_pointer_cast<FirstScreenErrorState>(state))
        return QStringLiteral("Error: ") + error->error;
    return QStringLiteral("?");
}

// A probe site whose answer can be switched between up (200) and down (503).
struct ProbeSite
{
    // One loopback server per site; hits() counts every request it has recorded, so each probe of
    // that site counts once.
    test::LoopbackHttpServer server;
    ProbeSite(bool up)
    {
        // In a constructor QVERIFY can only leave the constructor: the failure is recorded and
        // setUp is skipped.
        QVERIFY(server.start());
        setUp(up);
    }
    void setUp(bool up)
    {
        test::LoopbackHttpServer::Response response;
        // Any answer other than 200 is what the tests use for a site that is down.
        response.status = up ? 200 : 503;
        response.contentType = "text/html";
        response.body = "<html></html>";
        server.setResponse(response);
    }
    QString url() const { return server.url().toString(); }
    int hits() const { return int(server.requests().size()); }
};

// The platform's store on a disk that takes no more writes for a removal: the removal fails and its copy
// keeps the value (the store of this program keeps the change in memory; others need not).
class RefusingRemovals final : public PreferencesStore
{
public:
    // Forwards every call to the wrapped store except remove.
    explicit RefusingRemovals(std::shared_ptr<PreferencesStore> inner)
        : _inner(std::move(inner))
    {
    }
    QCoro::Task<void> load() override { return _inner->load(); }
    bool containsKey(const QString &key) const override { return _inner->containsKey(key); }
    QStringList keys() const override { return _inner->keys(); }
    std::optional<PreferenceValue> get(const QString &key) const override { return _inner->get(key); }
    QCoro::Task<void> set(const QString &key, PreferenceValue value) override { return _inner->set(key, std::move(value)); }
    QCoro::Task<void> remove(const QString &key) override
    {
        // Throws before touching the inner store, so the key and its value stay. The co_return
        // makes the body a coroutine, so the exception travels through the returned task and
        // surfaces where it is awaited, not at the call.
        throw AppException(QStringLiteral("Cannot save preferences: no space left to remove ") + key);
        co_return;
    }
    QCoro::Task<void> clear() override { return _inner->clear(); }

private:
    std::shared_ptr<PreferencesStore> _inner;
};

// A port nothing listens on.
QString closedPortUrl()
{
    // Listening on port 0 lets the system choose a free port; closing the server right away leaves
    // a number with nothing behind it, so connections to it are refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

} // namespace

class TestFirstLaunch : public QObject
{
    Q_OBJECT

private:
    // Lives across all tests, holding preferences.json and the key file; init deletes only
    // preferences.json, so the key file is shared by every test.
    QTemporaryDir _dir;
    std::unique_ptr<AccountServer> _server;
    // Scheme, host and port with no trailing slash; onlyTheAccountSiteCountsAsInternet appends "/"
    // itself.
    QString _base;
    // One store shared by the selection cache and each session storage built on it, so a session
    // written by one account service is read by the next.
    std::shared_ptr<JsonPreferencesStore> _preferences;
    std::shared_ptr<CachedSelectionDataStorageService> _cache;
    std::shared_ptr<VovorUriService> _account;
    std::shared_ptr<VpnConnectionService> _engine;
    std::unique_ptr<ProbeSite> _international;
    std::unique_ptr<ProbeSite> _domestic;
    std::unique_ptr<ProbeSite> _cabinet;
    // Read by startFlow when it is called, so a test that changes it must do so before starting
    // the flow.
    QStringList _probeUrls;
    // Fresh per test; a test registers its current _account before building an AuthenticationGuard
    // on it.
    std::unique_ptr<ServiceLocator> _registry;
    std::unique_ptr<FirstScreenBloc> _bloc;
    // Labels appended by the bloc listener; emptied by each startFlow.
    QStringList _states;

    Json admin(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    // Adds 1 for each recorded request whose path matches exactly (the bool comparison converts to
    // 0 or 1). The log covers everything since its last clearing, so typicalRuns clears it before
    // the flow.
    int accountRequests(const QString &path)
    {
        int count = 0;
        for (const Json &entry : admin("GET", "/_admin/requests"))
            count += QString::fromStdString(entry["path"].get<std::string>()) == path;
        return count;
    }

    // The account service of a new run: it reads the stored session and tries its first refresh.
    void startAccountService()
    {
        // Same key file path on every run, so a new service can decrypt the session an earlier
        // service stored.
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        auto storage = std::make_shared<AuthorisationDataStorageService>(_preferences, protection);
        AccountDurations durations;
        durations.requestLimit = 2s;
        // Replaces the previous service; only the stored record and the shared cache carry over.
        _account = std::make_shared<VovorUriService>(storage, _cache, _base, durations);
        // Awaited so the first refresh attempt, if any, has ended before the test goes on.
        test::await(_account->initializeAuthData());
    }
    void signIn()
    {
        test::await(_account->requestEmailCode(kEmail));
        // Takes the code the server issued for this address from its test endpoint.
        const Json code = admin("GET", "/_test/email-code?email=anna%40example.com");
        test::await(_account->loginWithCode(QString::fromStdString(code["code"].get<std::string>())));
        QVERIFY(_account->authorisationDataStorage()->getAuthorisationData());
    }
    // A stored session, and a new run that restores it.
    void storedSessionInANewRun()
    {
        // Signing in and then restarting makes the session come from storage, not from the
        // signed-in service's memory.
        signIn();
        startAccountService();
    }

    // Builds a new bloc from the current _account, _probeUrls and _engine, so changes made before
    // the call take effect. probeLimit is the per-probe time limit given to the validation
    // service.
    FirstScreenBloc &startFlow(bool forced, std::chrono::milliseconds probeLimit = 2s)
    {
        FirstScreenBloc::Dependencies dependencies;
        dependencies.account = _account;
        dependencies.connectionValidation = std::make_shared<ConnectionValidationUsecase>(
            std::make_shared<InternetValidationService>(probeLimit), _probeUrls);
        dependencies.initializeVpn = std::make_shared<InitializeVpnUsecase>(_engine);
        dependencies.getVpnStatus = std::make_shared<GetVpnStatusUsecase>(_engine);
        // Emptied before the new bloc exists, so labels of an earlier flow never mix in.
        _states.clear();
        _bloc = std::make_unique<FirstScreenBloc>(dependencies, kRetry);
        // The listener is attached before the event is added, so the first Loading is recorded.
        _bloc->listen(nullptr, [this](const std::shared_ptr<FirstScreenState> &state) { _states.append(nameOf(state)); });
        if (forced)
            _bloc->addNew<ForceAuthorizedEvent>();
        else
            _bloc->addNew<CheckAuthStatusEvent>();
        return *_bloc;
    }
    // Only a final state counts; a flow still in Loading or retrying in NoInternet never settles,
    // and the QTRY_VERIFY waiting on it times out.
    bool settled() const
    {
        return !_states.isEmpty()
            && (_states.last() == QLatin1String("Authorized") || _states.last() == QLatin1String("Unauthorized")
                || _states.last().startsWith(QLatin1String("Error")));
    }
    QString guardAnswer(AuthenticationGuard &guard) { return test::await(guard.handle()); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void init()
    {
        // A fresh account server per test, so its request log, revocations and faults never carry
        // over.
        const Json fixture = AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json"));
        _server = std::make_unique<AccountServer>(fixture);
        // Port 0 lets the system pick; 0 back means listening failed.
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // Each test starts with no stored session; the key file is kept.
        QFile::remove(_dir.filePath(QStringLiteral("preferences.json")));
        _preferences = std::make_shared<JsonPreferencesStore>(_dir.filePath(QStringLiteral("preferences.json")));
        // Loaded before the cache and the session storage read from it.
        test::await(_preferences->load());
        _cache = std::make_shared<CachedSelectionDataStorageService>(_preferences);
        startAccountService();

        VpnConnectionService::Dependencies engine;
        engine.processes = std::make_shared<QtProcessRunner>();
        engine.systemProxy = std::make_shared<NoSystemProxy>();
        engine.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
        engine.coreOutlivesService = false;
        _engine = std::make_shared<VpnConnectionService>(std::move(engine));

        // All sites start up, so the internet check passes unless a test switches them down.
        _international = std::make_unique<ProbeSite>(true);
        _domestic = std::make_unique<ProbeSite>(true);
        _cabinet = std::make_unique<ProbeSite>(true);
        _probeUrls = {_international->url(), _domestic->url(), _cabinet->url()};
        _registry = std::make_unique<ServiceLocator>();
    }

    void cleanup()
    {
        // The bloc goes first and queued events get 20ms to run while the engine, account service
        // and server it used still exist; the rest are released after it.
        _bloc.reset();
        test::spin(20ms);
        _engine.reset();
        _account.reset();
        _cache.reset();
        _preferences.reset();
        _server.reset();
        _international.reset();
        _domestic.reset();
        _cabinet.reset();
    }

    void typicalRuns_data()
    {
        QTest::addColumn<bool>("forced");
        // emptyToken is a stored record with only the email set.
        QTest::addColumn<QString>("session"); // none, stored, emptyToken
        QTest::addColumn<QStringList>("states");
        // Number of /auth/refresh-token requests the flow itself makes.
        QTest::addColumn<int>("refreshes");
        QTest::newRow("plain, no session") << false << "none" << QStringList {"Loading", "Unauthorized"} << 0;
        // With a stored session the plain check goes on to the forced path, hence two Loading
        // labels and one refresh.
        QTest::newRow("plain, stored session: the forced path")
            << false << "stored" << QStringList {"Loading", "Loading", "Authorized"} << 1;
        QTest::newRow("forced, stored session") << true << "stored" << QStringList {"Loading", "Authorized"} << 1;
        QTest::newRow("forced, record gone") << true << "none" << QStringList {"Loading", "Unauthorized"} << 0;
        // A record without a refresh token counts as no session: no refresh is even tried.
        QTest::newRow("plain, empty refresh token") << false << "emptyToken" << QStringList {"Loading", "Unauthorized"} << 0;
    }

    void typicalRuns()
    {
        QFETCH(bool, forced);
        QFETCH(QString, session);
        QFETCH(QStringList, states);
        QFETCH(int, refreshes);
        if (session == QLatin1String("stored")) {
            storedSessionInANewRun();
        } else if (session == QLatin1String("emptyToken")) {
            AuthorisationData record;
            record.email = kEmail;
            // Saved straight through the storage, leaving the refresh token empty.
            test::await(_account->authorisationDataStorage()->saveAuthorisationData(record));
        }
        // Drops requests made during setup, such as the sign-in and the restart's refresh, so only
        // the flow's own are counted.
        admin("DELETE", "/_admin/requests");

        startFlow(forced);
        QTRY_VERIFY(settled());
        // Waiting three more intervals after settling lets a stray retry add states or hits before
        // the comparisons.
        test::spin(3 * kRetry);
        QCOMPARE(_states, states);
        QCOMPARE(accountRequests(QStringLiteral("/auth/refresh-token")), refreshes);
        QVERIFY(!_bloc->isRetryScheduled());
        // The three sites were asked together, once per internet check.
        const int checks = int(states.count(QStringLiteral("Loading")));
        QCOMPARE(_international->hits(), checks);
        QCOMPARE(_domestic->hits(), checks);
        QCOMPARE(_cabinet->hits(), checks);
        // Only an authorised run prepares the VPN engine.
        QCOMPARE(_engine->isInitialized(), states.last() == QLatin1String("Authorized"));
    }

    void noInternetRetriesUntilASiteAnswers()
    {
        _international->setUp(false);
        _domestic->setUp(false);
        _cabinet->setUp(false);
        startFlow(false);
        // Three NoInternet labels show the retry keeps firing, not just once.
        QTRY_VERIFY(_states.count(QStringLiteral("NoInternet")) >= 3);
        QVERIFY(_bloc->isRetryScheduled());
        QCOMPARE(_states.first(), QStringLiteral("Loading"));
        // Everything after the first Loading is NoInternet: retries do not emit Loading again.
        QCOMPARE(QSet<QString>(_states.begin() + 1, _states.end()), QSet<QString> {QStringLiteral("NoInternet")});

        // One site is back: the forced path, which without a session ends unauthorised.
        const qsizetype before = _states.size();
        // One site of three answering is enough.
        _domestic->setUp(true);
        QTRY_VERIFY(settled());
        QCOMPARE(_states.last(), QStringLiteral("Unauthorized"));
        QVERIFY(_states.mid(before).contains(QStringLiteral("Loading")));
        QVERIFY(!_bloc->isRetryScheduled());
        // After settling no further checks run: the count stays the same over five intervals.
        const int hits = _international->hits();
        test::spin(5 * kRetry);
        QCOMPARE(_international->hits(), hits);
    }

    // Probes slower than the retry interval: several checks are under way at once and end out of order.
    // A check that fails after a newer one has found the network neither brings the no-internet card back
    // nor leaves it without a retry.
    void lateFailuresDoNotOutvoteTheNetwork()
    {
        const auto sites = {_international.get(), _domestic.get(), _cabinet.get()};
        for (ProbeSite *site : sites)
            site->server.setNeverAnswer(true);
        startFlow(false, 5 * kRetry);
        QTRY_VERIFY(_states.count(QStringLiteral("NoInternet")) >= 3);
        const qsizetype before = _states.size();
        for (ProbeSite *site : sites)
            site->server.setNeverAnswer(false); // new probes are answered; those under way time out
        QTRY_VERIFY(settled());
        // 10 × 30ms = 300ms is twice the probe limit, so every pending probe has timed out.
        test::spin(10 * kRetry); // every check still under way has ended by now

        // From the way in that the network's return started, the flow goes on undisturbed.
        const qsizetype forced = _states.indexOf(QStringLiteral("Loading"), before);
        QVERIFY(forced >= before);
        const QStringList after = _states.mid(forced);
        // A late failure would show up as NoInternet after that point; the message prints the
        // whole sequence.
        QVERIFY2(!after.contains(QStringLiteral("NoInternet")), qPrintable(after.join(QLatin1Char(' '))));
        QCOMPARE(after.last(), QStringLiteral("Unauthorized"));
        QVERIFY(!_bloc->isRetryScheduled());
    }

    void onlyTheAccountSiteCountsAsInternet()
    {
        // Two ports that refuse and the account server's root: the run still ends Unauthorized, so
        // the account server alone passes the check.
        _probeUrls = {closedPortUrl(), closedPortUrl(), _base + QStringLiteral("/")};
        startFlow(false);
        QTRY_VERIFY(settled());
        QCOMPARE(_states, (QStringList {"Loading", "Unauthorized"}));
    }

    void refusedSessionIsForgotten()
    {
        storedSessionInANewRun();
        QCOMPARE(_account->authStatus(), AuthStatus::authorised);
        _registry->registerSingleton<VovorUriService>(_account);
        AuthenticationGuard guard(*_registry);
        // A stored, authorised session sends "/" to the loading route.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/auth-loading"));

        // Revokes the session on the server only; the client still holds its record.
        QVERIFY(admin("POST", "/_admin/revoke", Json {{"email", kEmail.toStdString()}}).is_object());
        startFlow(true);
        QTRY_VERIFY(settled());
        QCOMPARE(_states, (QStringList {"Loading", "Unauthorized"}));
        // The refused refresh clears both the in-memory status and the stored record.
        QCOMPARE(_account->authStatus(), AuthStatus::notAuthorised);
        QVERIFY(!_account->authorisationDataStorage()->getAuthorisationData());
        // "/" now stays the plain start screen, which offers sign-in.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/"));
        // A later plain run takes no forced detour: one Loading only.
        startFlow(false);
        QTRY_VERIFY(settled());
        QCOMPARE(_states, (QStringList {"Loading", "Unauthorized"}));
    }

    // The account refuses the stored session and its record cannot be removed: "/" leads to the forced
    // variant once, and then stays the plain start screen, however often it is resolved.
    void refusedSessionThatStaysStoredDoesNotLoop()
    {
        signIn();
        QVERIFY(admin("POST", "/_admin/revoke", Json {{"email", kEmail.toStdString()}}).is_object());
        // Same key file as startAccountService, so the record written by signIn can be read.
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        // Storage over RefusingRemovals: clearing the refused session throws and the record
        // remains.
        auto storage = std::make_shared<AuthorisationDataStorageService>(std::make_shared<RefusingRemovals>(_preferences),
                                                                         protection);
        AccountDurations durations;
        durations.requestLimit = 2s;
        _account = std::make_shared<VovorUriService>(storage, _cache, _base, durations);
        test::await(_account->initializeAuthData()); // refused: 401
        QCOMPARE(_account->authStatus(), AuthStatus::notAuthorised);
        _registry->registerSingleton<VovorUriService>(_account);
        AuthenticationGuard guard(*_registry);

        // The record is still there, so the guard leads to the loading route once.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/auth-loading"));
        startFlow(true);
        QTRY_VERIFY(settled());
        QCOMPARE(_states, (QStringList {"Loading", "Unauthorized"}));
        QVERIFY(_account->authorisationDataStorage()->getAuthorisationData()); // it could not be removed
        QCOMPARE(guardAnswer(guard), QStringLiteral("/"));
        // Asked twice to show repeated resolution does not flip back to the loading route.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/"));

        // A new sign-in is a new session: the stored session leads in again.
        signIn();
        // A fresh sign-in replaces the refused session, so the guard leads in again.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/auth-loading"));
    }

    void unansweredRefreshKeepsTheSessionWithoutALoop()
    {
        signIn();
        // Makes refresh answer 500 until faults are deleted; value returns false if "success" is
        // missing.
        QVERIFY(admin("POST", "/_admin/faults", Json {{"endpoint", "POST /auth/refresh-token"}, {"status", 500}})
                    .value("success", false));
        startAccountService(); // its first refresh fails
        // A 500 is not a refusal: the check is marked failed and the record is kept.
        QVERIFY(_account->sessionCheckFailed());
        _registry->registerSingleton<VovorUriService>(_account);
        AuthenticationGuard guard(*_registry);

        // Once more through the forced variant, which fails again and goes back to "/" ...
        QCOMPARE(guardAnswer(guard), QStringLiteral("/auth-loading"));
        startFlow(true);
        QTRY_VERIFY(settled());
        QCOMPARE(_states, (QStringList {"Loading", "Unauthorized"}));
        QVERIFY(_account->authorisationDataStorage()->getAuthorisationData());
        // ... where the plain start screen stays, with its choice, however often "/" is resolved.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/"));
        QCOMPARE(guardAnswer(guard), QStringLiteral("/"));
        startFlow(false);
        QTRY_VERIFY(settled());
        // The plain run still takes the forced step because the record exists, hence two Loading
        // labels; the refresh fails again and the run ends Unauthorized.
        QCOMPARE(_states, (QStringList {"Loading", "Loading", "Unauthorized"}));

        // The kept session still works once the server answers again.
        admin("DELETE", "/_admin/faults");
        startFlow(false);
        QTRY_VERIFY(settled());
        QCOMPARE(_states.last(), QStringLiteral("Authorized"));
        // A successful refresh clears the failed-check mark.
        QVERIFY(!_account->sessionCheckFailed());
    }

    // A session record that is not text counts as no session: the plain way, and the next sign-in writes
    // over it.
    void unreadableSessionCountsAsNone()
    {
        // Stores an integer under auth_data, which the following guard and flow treat as no
        // session.
        test::await(_preferences->setInt(QStringLiteral("auth_data"), 5));
        startAccountService();
        _registry->registerSingleton<VovorUriService>(_account);
        AuthenticationGuard guard(*_registry);
        // No readable session: "/" stays the plain start screen.
        QCOMPARE(guardAnswer(guard), QStringLiteral("/"));
        startFlow(false);
        QTRY_VERIFY(settled());
        QCOMPARE(_states, (QStringList {"Loading", "Unauthorized"}));
        signIn(); // the record it writes reads back (checked there)
        QCOMPARE(guardAnswer(guard), QStringLiteral("/auth-loading"));
    }

    void closingCancelsTheRetryTimer()
    {
        _international->setUp(false);
        _domestic->setUp(false);
        _cabinet->setUp(false);
        startFlow(false);
        // Two NoInternet labels show the retry timer is running.
        QTRY_VERIFY(_states.count(QStringLiteral("NoInternet")) >= 2);
        QVERIFY(_bloc->isRetryScheduled());
        _bloc->close();
        QVERIFY(!_bloc->isRetryScheduled());
        // Lets a check already under way end before the baseline is taken.
        test::spin(2 * kRetry);
        const int hits = _cabinet->hits();
        const qsizetype states = _states.size();
        test::spin(5 * kRetry);
        // No probe and no state after closing over five intervals.
        QCOMPARE(_cabinet->hits(), hits);
        QCOMPARE(_states.size(), states);
    }

    void containerGoneWhileProbesRun()
    {
        _international->server.setNeverAnswer(true);
        _domestic->server.setNeverAnswer(true);
        _cabinet->server.setNeverAnswer(true);
        startFlow(true);
        // One connection at the last site means the forced flow's probes are under way.
        QTRY_COMPARE(_cabinet->server.connectionCount(), 1);
        // The bloc is destroyed while its probes are still pending.
        _bloc.reset();
        // The probes end when the sites go; nothing of the container is touched.
        _international.reset();
        _domestic.reset();
        _cabinet.reset();
        test::spin(50ms);
        // Only the first Loading was ever delivered; nothing arrives after the bloc is gone.
        QCOMPARE(_states, QStringList {"Loading"});
    }
};

QTEST_MAIN(TestFirstLaunch)
#include "tst_first_launch.moc"
