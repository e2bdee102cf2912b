// The e-mail sign-in flow and the login-link handler against the substitute account server, with the real
// account service, its session store and the real router.

#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "AccountServer.h"
#include "ui/UiTestKit.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/async/ErrorSink.h"
#include "core/platform/DataProtection.h"
#include "core/platform/DeepLinkListener.h"
#include "core/platform/JsonPreferencesStore.h"
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"
#include "features/authorisation/presentation/DeepLinkRouter.h"
#include "features/authorisation/presentation/bloc/AuthorisationBloc.h"
#include "ui/router/AppRouter.h"
#include "ui/router/PageStack.h"
#include "ui/router/Routes.h"
#include "support/TestAsync.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("anna@example.com");

struct TokenPair
{
    QString access;
    QString refresh;
};

// Everything the program prints while a test runs.
QStringList &capturedLog()
{
    static QStringList lines;
    return lines;
}
QtMessageHandler previousHandler = nullptr;
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog().append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    if (previousHandler)
        previousHandler(type, context, message);
}

QUrl loginLink(const TokenPair &pair, const QString &path = QStringLiteral("/login"))
{
    QUrl link(QStringLiteral("vovoruri://app") + path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("accessToken"), pair.access);
    query.addQueryItem(QStringLiteral("refreshToken"), pair.refresh);
    link.setQuery(query);
    return link;
}

} // namespace

class TestSignInFlow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<AccountServer> _server;
    QString _base;
    std::shared_ptr<JsonPreferencesStore> _preferences;
    std::shared_ptr<VovorUriService> _account;
    std::unique_ptr<AuthorisationBloc> _bloc;
    QStringList _states;
    QList<CapturedError> _reported;

    Json server(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    int requests(const QString &path) { return _server->requestCount(path); }
    QString codeFor(const QString &email) { return _server->emailCode(email); }
    // A pair straight from the server, as the Telegram bot would hand it over.
    TokenPair tokenPair(const QString &email = kEmail)
    {
        server("POST", "/auth/email-request", Json {{"email", email.toStdString()}});
        const Json tokens = server("POST", "/auth/email-login",
                                   Json {{"email", email.toStdString()}, {"code", codeFor(email).toStdString()}});
        return {QString::fromStdString(tokens["accessToken"].get<std::string>()),
                QString::fromStdString(tokens["refreshToken"].get<std::string>())};
    }
    std::optional<AuthorisationData> stored() { return _account->authorisationDataStorage()->getAuthorisationData(); }

    AuthorisationBloc &startBloc()
    {
        AuthorisationBloc::Dependencies dependencies;
        dependencies.resendEmailCode = std::make_shared<ResendEmailCodeUsecase>(_account);
        dependencies.sendAuthorisationCode = std::make_shared<SendAuthorisationCodeUsecase>(_account);
        dependencies.sendEmailCode = std::make_shared<SendEmailCodeUsecase>(_account);
        dependencies.validateEmail = std::make_shared<ValidateEmailUsecase>(_account);
        _bloc = AuthorisationBloc::create<AuthorisationBloc>(dependencies);
        _states.clear();
        _bloc->listen(nullptr, [this](const std::shared_ptr<AuthorisationState> &state) {
            _states.append(authorisationStateName(state));
        });
        return *_bloc;
    }
    void pressGetCode(const QString &email) { _bloc->sendEmailButtonBloc()->callEvent(std::make_shared<SendEmailCodeEvent>(email)); }
    void pressConfirm(const QString &code)
    {
        _bloc->sendCodeButtonBloc()->callEvent(std::make_shared<SendAuthorisationCodeEvent>(code));
    }
    bool ready(const auto &button) { return button->state() == ActionButtonReady::instance(); }
    bool loading(const auto &button) { return button->state() == ActionButtonLoading::instance(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        previousHandler = qInstallMessageHandler(captureMessage);
        ErrorSink::setHandler([this](CapturedError error) -> QCoro::Task<void> {
            _reported.append(std::move(error));
            co_return;
        });
    }
    void cleanupTestCase()
    {
        ErrorSink::setHandler({});
        qInstallMessageHandler(previousHandler);
    }

    void init()
    {
        _server = std::make_unique<AccountServer>(
            AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")));
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QFile::remove(_dir.filePath(QStringLiteral("preferences.json")));
        _preferences = std::make_shared<JsonPreferencesStore>(_dir.filePath(QStringLiteral("preferences.json")));
        test::await(_preferences->load());
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        auto storage = std::make_shared<AuthorisationDataStorageService>(_preferences, protection);
        AccountDurations durations;
        durations.requestLimit = 3s;
        _account = std::make_shared<VovorUriService>(storage, std::make_shared<CachedSelectionDataStorageService>(_preferences),
                                                     _base, durations);
        _reported.clear();
        capturedLog().clear();
    }

    void cleanup()
    {
        _bloc.reset();
        test::spin(20ms);
        _account.reset();
        _preferences.reset();
        _server.reset();
    }

    // --- the e-mail flow -----------------------------------------------------------------------------

    void emailStepFailures_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("requestsSent");
        QTest::newRow("empty") << "" << "AuthorisationError(invalidEmailFormat) over AuthorisationInitial" << 0;
        QTest::newRow("no dot in the domain") << "anna@example" << "AuthorisationError(invalidEmailFormat) over AuthorisationInitial" << 0;
        QTest::newRow("blank before") << " anna@example.com" << "AuthorisationError(invalidEmailFormat) over AuthorisationInitial" << 0;
        // The account client's "userNotFoundErrorMessage" is not what the user is told.
        QTest::newRow("unknown address") << "nobody@example.com" << "AuthorisationError(failedToSendEmailCode) over AuthorisationInitial" << 1;
    }

    void emailStepFailures()
    {
        QFETCH(QString, email);
        QFETCH(QString, state);
        QFETCH(int, requestsSent);
        startBloc();
        pressGetCode(email);
        QTRY_COMPARE(_states.size(), 1);
        QCOMPARE(_states, QStringList {state});
        // The button takes a press again; nothing else was touched.
        QTRY_VERIFY(ready(_bloc->sendEmailButtonBloc()));
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), requestsSent);
        QCOMPARE(_account->authStatus(), AuthStatus::none);
    }

    void signInWithTheCode()
    {
        startBloc();
        pressGetCode(kEmail);
        QTRY_COMPARE(_states, QStringList {"EmailCodeSent"});
        // The e-mail button stays busy while the code form is shown.
        test::spin(20ms);
        QVERIFY(loading(_bloc->sendEmailButtonBloc()));

        pressConfirm(QStringLiteral("000000"));
        QTRY_COMPARE(_states.size(), 2);
        QCOMPARE(_states.last(), QStringLiteral("AuthorisationError(incorrectCode) over EmailCodeSent"));
        QTRY_VERIFY(ready(_bloc->sendCodeButtonBloc()));
        QVERIFY(!stored());

        pressConfirm(codeFor(kEmail));
        QTRY_COMPARE(_states.size(), 4);
        QCOMPARE(_states.mid(2), QStringList({"AuthorisationCodeVerified", "NavigateToVpn"}));
        QTRY_VERIFY(ready(_bloc->sendCodeButtonBloc()));
        QVERIFY(stored());
        QCOMPARE(stored()->email, kEmail);
        QCOMPARE(_account->authStatus(), AuthStatus::authorised);
    }

    void resendSendsTheSameAddressAgain()
    {
        startBloc();
        pressGetCode(kEmail);
        QTRY_COMPARE(_states, QStringList {"EmailCodeSent"});
        _bloc->addNew<ResendEmailCodeEvent>();
        QTRY_COMPARE(_states, QStringList({"EmailCodeSent", "EmailCodeSent"}));
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 2);
        // The newest code is the one that counts.
        pressConfirm(codeFor(kEmail));
        QTRY_COMPARE(_states.last(), QStringLiteral("NavigateToVpn"));
    }

    // The e-mail form comes back after a failed resend, and its button takes a press again.
    void failedResendLeavesAUsableEmailForm()
    {
        startBloc();
        pressGetCode(kEmail);
        QTRY_COMPARE(_states, QStringList {"EmailCodeSent"});
        server("POST", "/_admin/faults", Json {{"endpoint", "POST /auth/email-request"}, {"status", 500}, {"times", 1}});
        _bloc->addNew<ResendEmailCodeEvent>();
        QTRY_COMPARE(_states.size(), 2);
        QCOMPARE(_states.last(), QStringLiteral("AuthorisationError(resendEmailError) over AuthorisationInitial"));
        QTRY_VERIFY(ready(_bloc->sendEmailButtonBloc()));

        pressGetCode(kEmail);
        QTRY_COMPARE(_states.size(), 3);
        QCOMPARE(_states.last(), QStringLiteral("EmailCodeSent"));
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 3);
    }

    // A second press while the first request runs sends nothing.
    void doublePressSendsOneRequest()
    {
        startBloc();
        server("POST", "/_admin/faults", Json {{"endpoint", "POST /auth/email-request"}, {"delayMs", 150}, {"times", 1}});
        pressGetCode(kEmail);
        pressGetCode(kEmail);
        QTRY_COMPARE(_states, QStringList {"EmailCodeSent"});
        test::spin(50ms);
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 1);
    }

    void telegramEventEndsInItsFailure()
    {
        startBloc();
        _bloc->addNew<SendTelegramCodeEvent>();
        QTRY_COMPARE(_states.size(), 1);
        QCOMPARE(_states.first(),
                 QStringLiteral("AuthorisationError(Exception: No Telegram code use case is registered) over AuthorisationInitial"));
    }

    // Closing ends the flow and its two button containers; a step still running ends quietly.
    void closingEndsTheFlowAndItsButtons()
    {
        startBloc();
        server("POST", "/_admin/faults", Json {{"endpoint", "POST /auth/email-request"}, {"delayMs", 150}, {"times", 1}});
        pressGetCode(QStringLiteral("nobody@example.com"));
        QTRY_COMPARE(requests(QStringLiteral("/auth/email-request")), 1);
        const auto emailButton = _bloc->sendEmailButtonBloc();
        const auto codeButton = _bloc->sendCodeButtonBloc();
        _bloc.reset();
        QVERIFY(emailButton->isClosed());
        QVERIFY(codeButton->isClosed());
        test::spin(300ms); // the answer arrives after the container has gone
        QVERIFY(_states.isEmpty());
        QVERIFY(_reported.isEmpty());
    }

    // --- login links ---------------------------------------------------------------------------------

    void loginLinkSignsInAndShowsTheVpnScreen()
    {
        test::prepareUi();
        test::TestWindow host;
        Router router(appRouteTable(), Routes::information);
        router.setPageBuilder(Routes::information, [](const RouteMatch &) { return new QWidget; });
        auto *stack = new PageStack(&host.window);
        router.attach(stack);
        const TokenPair pair = tokenPair();

        DeepLinkRouter links({nullptr, _account, &router});
        links.handleDeepLink(loginLink(pair));
        QTRY_COMPARE(router.stackLocations(), QStringList {"/vpn"});
        QVERIFY(stored());
        QCOMPARE(stored()->refreshToken, pair.refresh);
        QCOMPARE(_account->email(), kEmail);
        QCOMPARE(_account->authStatus(), AuthStatus::authorised);
        QVERIFY(_reported.isEmpty());
        // Printed with its tokens hidden, and the tokens are nowhere in the log.
        const QString log = capturedLog().join(QLatin1Char('\n'));
        QVERIFY2(log.contains(QStringLiteral("Получен deep link: vovoruri://app/login?accessToken=***&refreshToken=***")),
                 qPrintable(log));
        QVERIFY(!log.contains(pair.access));
        QVERIFY(!log.contains(pair.refresh));
    }

    void linksThatChangeNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("reported");
        QTest::newRow("only accessToken") << "/login" << "accessToken=A" << "Invalid token data";
        QTest::newRow("only refreshToken") << "/login" << "refreshToken=R" << "Invalid token data";
        QTest::newRow("trailing slash") << "/login/" << "accessToken=A&refreshToken=R" << "";
        QTest::newRow("another case") << "/Login" << "accessToken=A&refreshToken=R" << "";
        QTest::newRow("another word") << "/login/email" << "accessToken=A&refreshToken=R" << "";
    }

    void linksThatChangeNothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, reported);
        test::prepareUi();
        test::TestWindow host;
        Router router(appRouteTable(), Routes::information);
        router.setPageBuilder(Routes::information, [](const RouteMatch &) { return new QWidget; });
        router.attach(new PageStack(&host.window));
        const TokenPair pair = tokenPair();
        QString full = query;
        full.replace(QStringLiteral("=A"), QStringLiteral("=") + pair.access).replace(QStringLiteral("=R"), QStringLiteral("=") + pair.refresh);
        server("DELETE", "/_admin/requests");

        DeepLinkRouter links({nullptr, _account, &router});
        links.handleDeepLink(QUrl(QStringLiteral("vovoruri://app") + path + QStringLiteral("?") + full));
        test::spin(150ms);
        QCOMPARE(router.stackLocations(), QStringList {"/information"});
        QVERIFY(!stored());
        QCOMPARE(_account->authStatus(), AuthStatus::none);
        QVERIFY(!_account->accessToken());
        QCOMPARE(requests(QStringLiteral("/profile")), 0);
        if (reported.isEmpty()) {
            QVERIFY(_reported.isEmpty());
        } else {
            QCOMPARE(_reported.size(), 1);
            QVERIFY2(_reported.first().value.contains(reported), qPrintable(_reported.first().value));
        }
        const QString log = capturedLog().join(QLatin1Char('\n'));
        QVERIFY(!log.contains(pair.access));
        QVERIFY(!log.contains(pair.refresh));
    }

    // An old or revoked link leaves the working session as it was, in memory and stored.
    void refusedLinkKeepsTheWorkingSession()
    {
        const TokenPair working = tokenPair();
        test::await(_account->loginWithTokens(working.access, working.refresh));
        const TokenPair revoked = tokenPair();
        server("POST", "/_admin/revoke", Json {{"refreshToken", revoked.refresh.toStdString()}});
        server("POST", "/_admin/expire-access-tokens", Json::object());
        const VovorUriService::Session before = _account->session();

        Router router(appRouteTable(), Routes::information);
        DeepLinkRouter links({nullptr, _account, &router});
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(links.handleLoginDeepLink(loginLink(revoked))));
        const VovorUriService::Session after = _account->session();
        QVERIFY(after.accessToken == before.accessToken);
        QVERIFY(after.refreshToken == std::optional<QString>(working.refresh));
        QCOMPARE(after.email, before.email);
        QCOMPARE(after.authStatus, AuthStatus::authorised);
        QCOMPARE(stored()->refreshToken, working.refresh);
        // The working session still works: its expired access token is refreshed with its own refresh token.
        const Json profile = test::await(_account->getUserData());
        QCOMPARE(QString::fromStdString(profile["email"].get<std::string>()), kEmail);
    }

    // A refused link does not undo a sign-in that finished while it was under way.
    void refusedLinkLeavesANewerSignIn()
    {
        const TokenPair slow = tokenPair();
        const TokenPair fast = tokenPair();
        server("POST", "/_admin/faults", Json {{"endpoint", "GET /profile"}, {"status", 500}, {"delayMs", 300}, {"times", 1}});
        DeepLinkRouter links({nullptr, _account, nullptr});
        links.handleDeepLink(loginLink(slow));
        QTRY_COMPARE(requests(QStringLiteral("/profile")), 1);
        test::await(links.handleLoginDeepLink(loginLink(fast)));
        QTRY_COMPARE(_reported.size(), 1); // the slow one failed
        QVERIFY(_account->refreshToken() == std::optional<QString>(fast.refresh));
        QCOMPARE(_account->authStatus(), AuthStatus::authorised);
        QCOMPARE(stored()->refreshToken, fast.refresh);
    }

    // At launch there is no window yet: the link signs in and nothing is navigated; the start screen finds
    // the stored session later.
    void launchLinkSignsInWithoutNavigating()
    {
        const TokenPair pair = tokenPair();
        auto listener = std::make_shared<QueuedDeepLinkListener>(loginLink(pair).toString());
        Router router(appRouteTable(), Routes::root); // no view yet
        DeepLinkRouter links({listener, _account, &router});
        test::await(links.handleInitialLink());
        QTRY_COMPARE(_account->authStatus(), AuthStatus::authorised);
        QVERIFY(stored());
        QVERIFY(router.stackLocations().isEmpty());
        const QString log = capturedLog().join(QLatin1Char('\n'));
        QVERIFY2(log.contains(QStringLiteral("Получен initial link: vovoruri://app/login?accessToken=***&refreshToken=***")),
                 qPrintable(log));
    }

    void initialLinkAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("none") << "";
        QTest::newRow("unreadable") << "vovoruri://app/lo gin%zz";
    }

    void initialLinkAnswers()
    {
        QFETCH(QString, answer);
        auto listener = std::make_shared<QueuedDeepLinkListener>(answer);
        DeepLinkRouter links({listener, _account, nullptr});
        test::await(links.handleInitialLink());
        QVERIFY(capturedLog().join(QLatin1Char('\n')).contains(QStringLiteral("Получен initial link: null")));
        QVERIFY(_reported.isEmpty());
    }

    // Links handed over before the router listened are handled once it does, in order.
    void linksWaitingForTheRouterAreHandled()
    {
        const TokenPair pair = tokenPair();
        auto listener = std::make_shared<QueuedDeepLinkListener>(std::nullopt);
        listener->receive(QStringLiteral("vovoruri://app/other"));
        listener->receive(loginLink(pair).toString());
        DeepLinkRouter links({listener, _account, nullptr});
        QTRY_VERIFY(stored());
        QCOMPARE(listener->pendingCount(), 0);
        const QStringList log = capturedLog();
        qsizetype other = -1, login = -1;
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log[i].contains(QStringLiteral("Получен deep link: vovoruri://app/other")))
                other = i;
            if (log[i].contains(QStringLiteral("Получен deep link: vovoruri://app/login")))
                login = i;
        }
        QVERIFY(other >= 0 && login > other);
    }

    void redactedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("printed");
        QTest::newRow("login link") << "vovoruri://app/login?accessToken=at-1&refreshToken=rt-2"
                                    << "vovoruri://app/login?accessToken=***&refreshToken=***";
        QTest::newRow("other parameters stay") << "vovoruri://app/login?from=bot&refreshToken=rt-2"
                                               << "vovoruri://app/login?from=bot&refreshToken=***";
        QTest::newRow("any case, repeated") << "vovoruri://app/x?ACCESSTOKEN=a&accesstoken=b"
                                            << "vovoruri://app/x?ACCESSTOKEN=***&accesstoken=***";
        QTest::newRow("encoded name") << "vovoruri://app/login?%61ccessToken=secret"
                                      << "vovoruri://app/login?accessToken=***";
        QTest::newRow("a token after #") << "vovoruri://app/login#accessToken=secret-a"
                                         << "vovoruri://app/login#***";
        QTest::newRow("password") << "vovoruri://user:secret@app/login" << "vovoruri://user@app/login";
        QTest::newRow("no query") << "vovoruri://app/login" << "vovoruri://app/login";
    }

    void redactedLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, printed);
        QCOMPARE(redactedLink(QUrl(link)), printed);
    }
};

QTEST_MAIN(TestSignInFlow)
#include "tst_sign_in_flow.moc"
