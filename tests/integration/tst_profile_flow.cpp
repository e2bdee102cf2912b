// The profile's state container with its real use cases: the account service against the substitute
// account server (with faults injected), the real preferences store, a connection service without a
// tunnel, and a recording URL opener.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "AccountServer.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/NetworkInterfaces.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/UrlOpener.h"
#include "features/profile/domain/usecases/ExitAccountUsecase.h"
#include "features/profile/domain/usecases/GetSubscriptionUsecase.h"
#include "features/profile/domain/usecases/ManageSubscriptionUsecase.h"
#include "features/profile/domain/usecases/PurchaseSubscriptionUsecase.h"
#include "features/profile/presentation/bloc/ProfileBloc.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

// The two pages the subscription use cases open: the cabinet for e-mail sessions, the sales bot
// for Telegram sessions or no session (see subscriptionPages).
const QString kCabinet = QStringLiteral("https://cabinet.example.test/subscription");
const QString kSalesBot = QStringLiteral("tg://resolve?domain=example_sales_bot");

// Records every URL it is asked to open and answers with succeed, so a test can make the system
// refuse a link.
class RecordingOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        // The URL is recorded before the answer, so a refused link still appears in opened;
        // subscriptionPageFailures relies on this.
        opened << url.toString();
        return succeed;
    }
    QStringList opened;
    bool succeed = true;
};

// "Kind{plan|expiry|active}"; an error shows what it stands in for: "Error>Loaded{...}".
QString describe(const std::shared_ptr<ProfileState> &state)
{
    // Formats plan name, formatted end date and the active flag, for example "{Classic
    // Pro|01/01/2031|active}".
    const auto values = [](const std::shared_ptr<ProfileState> &s) {
        return QStringLiteral("{%1|%2|%3}")
            .arg(s->subscriptionInfo.name, s->subscriptionInfo.formattedEndAt,
                s->isActive ? QStringLiteral("active") : QStringLiteral("inactive"));
    };
    // Only one level of ProfileError is unwrapped, so a nested error would read "Error>Error...";
    // errorsNeverNest checks for that text.
    if (auto error = std::dynamic_pointer_cast<ProfileError>(state))
        return QStringLiteral("Error>") + profileStateName(error->previousState)
            + values(error->previousState);
    return profileStateName(state) + values(state);
}

} // namespace

class TestProfileFlow : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so init() can make a fresh directory for each test and cleanup() can delete
    // it after everything that writes into it has gone.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<AccountServer> _server;
    QString _base;
    std::shared_ptr<JsonPreferencesStore> _preferences;
    std::shared_ptr<VovorUriService> _account;
    std::shared_ptr<test::RecordingSystemProxy> _proxy;
    std::shared_ptr<VpnConnectionService> _engine;
    std::shared_ptr<RecordingOpener> _opener;
    std::unique_ptr<ProfileBloc> _bloc;
    // The description of the bloc's starting state, followed by each state it emits, in order.
    QStringList _states;

    // The file lies in a "data" subfolder; the sign-out failure tests replace that folder with a
    // plain file so writes there fail.
    QString preferencesPath() const { return _dir->filePath(QStringLiteral("data/preferences.json")); }

    // Talks to the account server directly, bypassing the account service, for its /_admin and
    // /_test endpoints.
    Json admin(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    // Fetches the server's request log on each call and counts entries whose path matches exactly;
    // signOutDuringASlowLoad clears the log first so only its own requests count.
    int requestsTo(const QString &path)
    {
        int count = 0;
        for (const Json &entry : admin("GET", "/_admin/requests"))
            count += QString::fromStdString(entry["path"].get<std::string>()) == path;
        return count;
    }
    void addFault(const Json &fault) { admin("POST", "/_admin/faults", fault); }

    // "anna@example.com": the e-mail sign-in; "tg:555": the login link of the Telegram bot.
    void signIn(const QString &who)
    {
        // "tg:555" becomes the Telegram id "555". The server hands back an access and refresh
        // token pair, and the service logs in with it directly.
        if (who.startsWith(QLatin1String("tg:"))) {
            const Json pair
                = admin("POST", "/_test/bot-login", Json { { "telegramId", who.mid(3).toStdString() } });
            QVERIFY2(pair.contains("accessToken"), pair.dump().c_str());
            test::await(
                _account->loginWithTokens(QString::fromStdString(pair["accessToken"].get<std::string>()),
                    QString::fromStdString(pair["refreshToken"].get<std::string>())));
        } else {
            test::await(_account->requestEmailCode(who));
            // The address is percent-encoded because it goes into a query string, for example "@"
            // becomes "%40".
            const QByteArray target = "/_test/email-code?email=" + QUrl::toPercentEncoding(who);
            const Json code = admin("GET", target);
            test::await(_account->loginWithCode(QString::fromStdString(code["code"].get<std::string>())));
        }
        // Either path must leave authorisation data in storage, or the tests below would start
        // signed out.
        QVERIFY(_account->authorisationDataStorage()->getAuthorisationData());
    }

    ProfileBloc &startBloc()
    {
        SubscriptionLinks links { kCabinet, kSalesBot };
        ProfileBloc::Dependencies dependencies;
        // Sign-out also gets the connection service and the session storage, so it can stop the
        // tunnel and remove the stored session.
        dependencies.exitAccount
            = std::make_shared<ExitAccountUsecase>(_account, _engine, _account->authorisationDataStorage());
        dependencies.getSubscription = std::make_shared<GetSubscriptionUsecase>(_account);
        dependencies.manageSubscription
            = std::make_shared<ManageSubscriptionUsecase>(_account, links, _opener);
        dependencies.purchaseSubscription
            = std::make_shared<PurchaseSubscriptionUsecase>(_account, links, _opener);
        _bloc = AppFeatureBloc<ProfileEvent, ProfileState>::create<ProfileBloc>(
            _account->email(), dependencies);
        // The starting state is described before listen() is called, so _states[0] is always the
        // initial state and emitted states follow it.
        _states = QStringList { describe(_bloc->state()) };
        _bloc->listen(nullptr, [this](const std::shared_ptr<ProfileState> &state) {
            // The container never hands the error dialog anything.
            QVERIFY(!state->hasExceptions());
            _states.append(describe(state));
        });
        return *_bloc;
    }
    bool settledAfterLoad() const
    {
        // At least one emitted state, and the last one is no longer a Loading state; for example
        // ["Loading…", "Loading…"] is not settled, and a third "Loaded…" entry settles it.
        return _states.size() >= 2 && !_states.last().startsWith(QLatin1String("Loading"));
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<AccountServer>(AccountServer::loadFixtureFile(
            QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")));
        // Port 0 lets the system choose; a returned 0 means listening failed.
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        _preferences = std::make_shared<JsonPreferencesStore>(preferencesPath());
        // The store is loaded before any service reads from it.
        test::await(_preferences->load());
        // The key file lives in the temporary directory, so every test starts with a new key.
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir->filePath(QStringLiteral("keys/refresh-token.key"))));
        AccountDurations durations;
        // Account requests give up after 2 s, which keeps failing rows short.
        durations.requestLimit = 2s;
        _account = std::make_shared<VovorUriService>(
            std::make_shared<AuthorisationDataStorageService>(_preferences, protection),
            std::make_shared<CachedSelectionDataStorageService>(_preferences), _base, durations);
        // A connection service with no tunnel: real process runner and interfaces, a recording
        // proxy that sign-out tests inspect, and short durations.
        VpnConnectionService::Dependencies engine;
        engine.processes = std::make_shared<QtProcessRunner>();
        _proxy = std::make_shared<test::RecordingSystemProxy>();
        engine.systemProxy = _proxy;
        engine.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
        engine.durations = test::shortDurations();
        engine.coreOutlivesService = false;
        _engine = std::make_shared<VpnConnectionService>(std::move(engine));
        _opener = std::make_shared<RecordingOpener>();
    }

    void cleanup()
    {
        // The bloc goes first, and 20 ms of event processing lets its pending work finish. The
        // services it uses are released next, and the directory last.
        _bloc.reset();
        test::spin(20ms);
        _engine.reset();
        _account.reset();
        _preferences.reset();
        _server.reset();
        _dir.reset();
    }

    void loads_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("cached"); // a subscription fetched in an earlier run
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("states");
        // What the card shows when nothing is known: "NaN" for name and date.
        const QString nothing = QStringLiteral("{NaN|NaN|inactive}");
        const QString anna = QStringLiteral("{Classic Pro|01/01/2031|active}");
        // Each row expects three states: the initial one, a Loading state emitted when the load
        // starts, then the outcome.
        QTest::newRow("nothing cached, active plan")
            << "anna@example.com" << false << ""
            << QStringList { "Loading" + nothing, "Loading" + nothing, "Loaded" + anna };
        QTest::newRow("cached, active plan")
            << "anna@example.com" << true << ""
            << QStringList { "Loading" + anna, "Loading" + anna, "Loaded" + anna };
        QTest::newRow("only an expired plan: purchase is offered")
            << "old@example.com" << false << ""
            << QStringList { "Loading" + nothing, "Loading" + nothing,
                   "Loaded{Classic|07/03/2020|inactive}" };
        // The name is the literal marker text that the account service reports when there is no
        // VPN plan, with a blank date.
        QTest::newRow("no VPN plan") << "tg@example.com" << false << ""
                                     << QStringList { "Loading" + nothing, "Loading" + nothing,
                                            "Loaded{noActiveSubsribtions| |inactive}" };
        // A load that fails never says "Not active": the card keeps what was known.
        QTest::newRow("server error, nothing cached")
            << "anna@example.com" << false << "status"
            << QStringList { "Loading" + nothing, "Loading" + nothing, "Error>Loaded" + nothing };
        QTest::newRow("server error, cached")
            << "anna@example.com" << true << "status"
            << QStringList { "Loading" + anna, "Loading" + anna, "Error>Loaded" + anna };
        QTest::newRow("answer cut short, cached")
            << "anna@example.com" << true << "malformed"
            << QStringList { "Loading" + anna, "Loading" + anna, "Error>Loaded" + anna };
        // Revoking the account's sessions and expiring access tokens means the refresh is refused
        // too.
        QTest::newRow("session refused, cached")
            << "anna@example.com" << true << "refused"
            << QStringList { "Loading" + anna, "Loading" + anna, "Error>Loaded" + anna };
    }

    void loads()
    {
        QFETCH(QString, account);
        QFETCH(bool, cached);
        QFETCH(QString, fault);
        QFETCH(QStringList, states);
        signIn(account);
        // Fetching once before any fault stores the subscription, so the bloc starts with Anna's
        // values instead of "NaN".
        if (cached)
            QVERIFY(test::await(_account->getActiveVpnSubscription()));
        // Faults are added only after sign-in and caching, so those earlier calls succeed.
        if (fault == QLatin1String("status"))
            addFault(Json { { "endpoint", "GET /profile/subscriptions" }, { "status", 500 } });
        else if (fault == QLatin1String("malformed"))
            addFault(Json { { "endpoint", "GET /profile/subscriptions" }, { "malformed", true } });
        else if (fault == QLatin1String("refused")) {
            admin("POST", "/_admin/revoke", Json { { "email", account.toStdString() } });
            admin("POST", "/_admin/expire-access-tokens");
        }

        startBloc().addNew<ProfileLoadSubscriptionEvent>();
        QTRY_VERIFY(settledAfterLoad());
        // After settling, 30 ms more catches any extra late state before the exact list
        // comparison.
        test::spin(30ms);
        QCOMPARE(_states, states);
        // The card's label is the account's, in lower case.
        QCOMPARE(_bloc->state()->subscriptionInfo.email, account.toLower());
    }

    // A sign-out while the subscription is still on its way completes on its own; the late answer changes
    // nothing.
    void signOutDuringASlowLoad()
    {
        signIn(QStringLiteral("anna@example.com"));
        // Only the next subscriptions answer is held for 400 ms; later calls are unaffected.
        addFault(Json { { "endpoint", "GET /profile/subscriptions" }, { "delayMs", 400 }, { "times", 1 } });
        // Clears the server's request log so requestsTo below counts only this test's load.
        admin("DELETE", "/_admin/requests");
        ProfileBloc &bloc = startBloc();
        bloc.addNew<ProfileLoadSubscriptionEvent>();
        // 50 ms lets the load request go out before the sign-out is asked for.
        test::spin(50ms);
        bloc.addNew<ProfileLogoutEvent>();
        QTRY_VERIFY(_states.last().startsWith(QLatin1String("LoggedOut")));
        QVERIFY(!_account->authorisationDataStorage()->getAuthorisationData());
        QFile stored(preferencesPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // The session key text must be gone from the file on disk, not only from memory.
        QVERIFY(!stored.readAll().contains("auth_data"));
        // The tunnel was stopped first (the proxy switched off), nothing was sent to the account API for it.
        QCOMPARE(_proxy->applied, QStringList { QString() });
        // The subscriptions answer arrives after the sign-out: the container stays signed out.
        test::spin(600ms);
        QCOMPARE(requestsTo(QStringLiteral("/profile/subscriptions")), 1);
        // Three states: initial, Loading and LoggedOut; the late answer added none.
        QCOMPARE(_states.size(), 3);
        QVERIFY(_states.last().startsWith(QLatin1String("LoggedOut")));
    }

    void signOutPressedTwiceSignsOutOnce()
    {
        signIn(QStringLiteral("anna@example.com"));
        ProfileBloc &bloc = startBloc();
        bloc.addNew<ProfileLogoutEvent>();
        // Two sign-out requests back to back still give exactly one LoggedOut state and one proxy
        // reset.
        bloc.addNew<ProfileLogoutFromAllDevicesEvent>();
        QTRY_VERIFY(_states.last().startsWith(QLatin1String("LoggedOut")));
        test::spin(50ms);
        QCOMPARE(_states.count(), 2);
        QCOMPARE(_proxy->applied, QStringList { QString() });
        // Signed out is final: a load asked for afterwards changes nothing.
        bloc.addNew<ProfileLoadSubscriptionEvent>();
        test::spin(100ms);
        QCOMPARE(_states.count(), 2);
    }

    // The stored session cannot be removed (its file's folder is gone): the user stays, with the card as it
    // was.
    void signOutThatCannotRemoveTheSession()
    {
        signIn(QStringLiteral("anna@example.com"));
        QVERIFY(test::await(_account->getActiveVpnSubscription()));
        ProfileBloc &bloc = startBloc();
        // A plain file now stands where the "data" folder was, so removing the session from the
        // preferences file cannot be saved.
        QVERIFY(QDir(_dir->filePath(QStringLiteral("data"))).removeRecursively());
        QFile blocker(_dir->filePath(QStringLiteral("data")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        bloc.addNew<ProfileLogoutEvent>();
        QTRY_COMPARE(_states.size(), 2);
        // The error wraps the starting state with the cached values, and the sign-out flag is
        // cleared, so the user can try again.
        QCOMPARE(_states.last(), QStringLiteral("Error>Loading{Classic Pro|01/01/2031|active}"));
        QVERIFY(!bloc.isSigningOut());
    }

    // A failure over a failure: the second error keeps what the first one showed, never an error in an error.
    void errorsNeverNest()
    {
        signIn(QStringLiteral("anna@example.com"));
        QVERIFY(test::await(_account->getActiveVpnSubscription()));
        ProfileBloc &bloc = startBloc();
        addFault(Json {{"endpoint", "GET /profile/subscriptions"}, {"status", 500}});
        bloc.addNew<ProfileLoadSubscriptionEvent>();
        QTRY_VERIFY(!_states.isEmpty() && _states.last().startsWith(QLatin1String("Error>")));
        const QString firstError = _states.last();
        // Remembered so the second failure can be shown to add exactly one state.
        const qsizetype before = _states.size();

        QVERIFY(QDir(_dir->filePath(QStringLiteral("data"))).removeRecursively());
        QFile blocker(_dir->filePath(QStringLiteral("data")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        bloc.addNew<ProfileLogoutEvent>();
        QTRY_COMPARE(_states.size(), before + 1);
        // The second error describes the same previous state as the first, so it wrapped that
        // state and not the first error.
        QCOMPARE(_states.last(), firstError);
        QVERIFY(!_states.last().startsWith(QLatin1String("Error>Error")));
        QVERIFY(!bloc.isSigningOut());
    }

    void subscriptionPages_data()
    {
        QTest::addColumn<QString>("session"); // an account, or "none"
        QTest::addColumn<bool>("purchase");
        QTest::addColumn<QString>("opened");
        QTest::newRow("e-mail session, manage") << "anna@example.com" << false << kCabinet;
        // An e-mail session opens the cabinet for a purchase too, even for the account whose plan
        // has expired.
        QTest::newRow("e-mail session, purchase") << "old@example.com" << true << kCabinet;
        QTest::newRow("Telegram session, manage") << "tg:555" << false << kSalesBot;
        QTest::newRow("Telegram session, purchase") << "tg:555" << true << kSalesBot;
        // No sign-in at all: no stored session, so the sales bot page is opened.
        QTest::newRow("no stored session") << "none" << true << kSalesBot;
    }

    void subscriptionPages()
    {
        QFETCH(QString, session);
        QFETCH(bool, purchase);
        QFETCH(QString, opened);
        if (session != QLatin1String("none"))
            signIn(session);
        ProfileBloc &bloc = startBloc();
        if (purchase)
            bloc.addNew<ProfilePurchaseSubscriptionEvent>();
        else
            bloc.addNew<ProfileManageSubscriptionEvent>();
        QTRY_COMPARE(_opener->opened, QStringList { opened });
        test::spin(30ms);
        // Opening a page emits no state; only the initial one is recorded.
        QCOMPARE(_states.size(), 1);
    }

    // A link the system refuses is logged and ignored, and the card stays as it was; an unreadable session
    // record counts as no session, so the sales bot's page is the one asked for.
    void subscriptionPageFailures()
    {
        signIn(QStringLiteral("anna@example.com"));
        ProfileBloc &bloc = startBloc();
        bloc.addNew<ProfileLoadSubscriptionEvent>();
        QTRY_VERIFY(settledAfterLoad());
        const std::shared_ptr<ProfileState> loaded = bloc.state();

        _opener->succeed = false;
        // The warning about the refused link must appear; ignoreMessage makes the test fail if it
        // does not.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not open")));
        bloc.addNew<ProfileManageSubscriptionEvent>();
        QTRY_COMPARE(_opener->opened.size(), 1);
        test::spin(30ms);
        // The same state object as before: the refusal did not replace it.
        QCOMPARE(bloc.state(), loaded);

        _opener->succeed = true;
        // Storing an integer under the session key makes the session record unreadable.
        test::await(_preferences->setInt(AuthorisationDataStorageService::key, 7));
        bloc.addNew<ProfileManageSubscriptionEvent>();
        QTRY_COMPARE(_opener->opened.size(), 2);
        QCOMPARE(_opener->opened.last(), kSalesBot);
        test::spin(30ms);
        QCOMPARE(bloc.state(), loaded);
    }
};

QTEST_GUILESS_MAIN(TestProfileFlow)
#include "tst_profile_flow.moc"
