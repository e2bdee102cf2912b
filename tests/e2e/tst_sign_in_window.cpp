// Sign-in through the real window: the program's own registry (filled by the composition root) and App,
// the substitute account server on loopback, and clicks and keys on the widgets a user would use.

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "AccountServer.h"
#include "ui/UiTestKit.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "app/App.h"
#include "app/SetupLocator.h"
#include "core/locator/ServiceLocator.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/NetworkInterfaces.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/UrlOpener.h"
#include "features/authorisation/presentation/AuthorizationEmailScreen.h"
#include "support/TempAppDirectories.h"
#include "support/TestAsync.h"
#include "ui/FeatureActionButton.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/UiKitInputField.h"
#include "ui/router/AppRouter.h"
#include "ui/router/PageStack.h"
#include "ui/router/Routes.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

// Address used for the successful sign-in paths; `codeFor` looks up the code the server issued for
// it, and the final checks compare the stored account e-mail against it.
const QString kEmail = QStringLiteral("anna@example.com");

// Given to the App as its URL opener, so any link the UI tries to open goes nowhere while still
// reporting success.
class NoOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

} // namespace

class TestSignInWindow : public QObject
{
    Q_OBJECT

private:
    // Backs the temporary app directories and the preferences file for the whole test case; the
    // directory is removed when the test object is destroyed.
    QTemporaryDir _home;
    // One loopback server shared by every test; `init` and `cleanup` reset its request log and
    // injected faults through the admin endpoints.
    std::unique_ptr<AccountServer> _server;
    QString _base;
    // Built once in `initTestCase` with the base URL and all probe URLs pointing at the loopback
    // server, then handed to every App.
    std::optional<AppSettings> _settings;
    // Router and window are rebuilt by `openEmailSignIn` for each test and reset in `cleanup`.
    std::unique_ptr<Router> _router;
    std::unique_ptr<MainWindow> _window;
    // The App is created with `new` and not owned here; `QPointer` becomes null if that object is
    // deleted.
    QPointer<App> _app;

    // Talks to the substitute server directly, bypassing the App; used for the admin calls that
    // clear the request log and inject faults.
    Json server(const QByteArray &method, const QByteArray &target, const Json &body = Json())
    {
        return _server->call(method, target, body);
    }
    // Counts requests to one path since `init` last cleared the log.
    int requests(const QString &path) { return _server->requestCount(path); }
    QString codeFor(const QString &email) { return _server->emailCode(email); }
    // Same registry that `setupLocator` filled in `initTestCase`, so this is the service the App
    // itself uses.
    std::shared_ptr<VovorUriService> account() { return locator().get<VovorUriService>(); }
    bool sessionStored() { return account()->authorisationDataStorage()->getAuthorisationData().has_value(); }

    // Looks up a widget by object name anywhere under the window; returns null when none matches
    // or the type differs.
    template<typename T = QWidget>
    T *find(const char *name) const
    {
        return _window->findChild<T *>(QString::fromLatin1(name));
    }
    // Where the user clicks: through the window, on whatever is drawn there, once it rests there (pages
    // rise or fade into place when they open).
    void click(QWidget *widget)
    {
        QVERIFY(widget);
        QTRY_VERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
        QWidget *window = _window.get();
        // Recomputed on every poll, because the widget's position changes while pages slide or
        // rise into place.
        const auto inWindow = [widget, window] { return widget->mapTo(window, widget->rect().center()); };
        const auto hit = [&] {
            QWidget *at = window->childAt(inWindow());
            // The hit succeeds only if the centre lies inside the window and the widget drawn
            // there is this one or a child of it, so a dialog or overlay on top blocks the click.
            return window->rect().contains(inWindow()) && (at == widget || widget->isAncestorOf(at));
        };
        QTRY_VERIFY2(hit() && !_app->pageStack()->isAnimating(), qPrintable(widget->objectName()));
        // The click goes to the window handle at window coordinates, so Qt routes it to whatever
        // widget is at that spot, as a real click would be.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inWindow());
    }
    void type(QWidget *field, const QString &text)
    {
        QVERIFY(field);
        // Clicking first gives the field focus; the keys are then sent straight to the field.
        click(field);
        QTest::keyClicks(field, text);
    }
    QList<FloatingErrorDialog *> dialogs() const { return _window->findChildren<FloatingErrorDialog *>(); }
    void closeDialog()
    {
        // Exactly one dialog is expected. Its close button is clicked like any other widget, and
        // the wait lasts until no dialog remains.
        QTRY_COMPARE(dialogs().size(), 1);
        click(dialogs().first()->closeButton());
        QTRY_VERIFY(dialogs().isEmpty());
    }
    // Null when the router's current page is not the e-mail screen.
    AuthorizationEmailScreen *emailScreen() const { return qobject_cast<AuthorizationEmailScreen *>(_router->currentPage()); }

    // The program's window as it starts for a new user, then "Get Started" and "E-mail".
    void openEmailSignIn(const QString &language)
    {
        // A fresh router at the root route for each test, so every test starts from the first
        // screen.
        _router = std::make_unique<Router>(appRouteTable(), Routes::root);
        AppOptions options;
        options.router = _router.get();
        options.urlOpener = std::make_shared<NoOpener>();
        options.settings = _settings;
        _window = std::make_unique<MainWindow>();
        // A fixed size keeps widget positions and hit points the same on every run.
        _window->setFixedSize(420, 730);
        _app = new App(options);
        // Applied before `runApp`, so the first screen is already drawn in the chosen language.
        _app->applyLanguage({language});
        runApp(*_window, _app);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));

        // The first screen shows this button only after its start-up sequence, hence the longer
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(find("getStartedButton") && find("getStartedButton")->isVisible(), 10000);
        click(find("getStartedButton"));
        // The stack must hold exactly this one location, not merely end with it.
        QTRY_COMPARE_WITH_TIMEOUT(_router->stackLocations(), QStringList {"/login"}, 5000);
        click(find("EmailButton"));
        QTRY_COMPARE(_router->stackLocations(), QStringList({"/login", "/login/email"}));
        QTRY_VERIFY(emailScreen() && emailScreen()->isVisible());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        qputenv("VOVORURI_SYSTEM_PROXY", "none");
        test::prepareUi();
        // Shortened timings are set globally before any window exists, so animations and retries
        // finish within tens of milliseconds.
        UiTimings timings = UiTimings::current();
        timings.firstScreenNetworkRetry = 50ms;
        timings.firstScreenAuthorisedHold = 20ms;
        timings.firstScreenLogoFadeIn = timings.firstScreenIllustrationRise = 10ms;
        timings.firstScreenLoadingDelay = timings.firstScreenLoadingFadeIn = 10ms;
        timings.firstScreenActionDelay = timings.firstScreenActionFade = 10ms;
        timings.signInIllustrationSlide = timings.signInFormScroll = 10ms;
        // The countdown moves only when the test ticks it.
        timings.resendCountdownTick = std::chrono::hours(1);
        UiTimings::setCurrent(timings);

        _server = std::make_unique<AccountServer>(
            AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")));
        // Port 0 lets the system choose a free port; a return of 0 means listening failed.
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        _base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // All three probe URLs use the server root, so the connectivity checks are answered by the
        // loopback server.
        const std::string probe = (_base + QStringLiteral("/")).toStdString();
        _settings = AppSettings::load({})
                        .with(AppSettings::Keys::baseUrl, _base.toStdString())
                        .with(AppSettings::Keys::probeUrlInternational, probe)
                        .with(AppSettings::Keys::probeUrlDomestic, probe)
                        .with(AppSettings::Keys::probeUrlCabinet, probe);

        // The registry exactly as the program fills it.
        PlatformServices platform;
        auto directories = std::make_shared<test::TempAppDirectories>(_home.path());
        platform.directories = directories;
        platform.appInformation = std::make_shared<BuildAppInformationQuery>();
        platform.preferences = std::make_shared<JsonPreferencesStore>(
            QDir(directories->dataDirectory()).filePath(preferencesFileName()));
        platform.processes = std::make_shared<QtProcessRunner>();
        platform.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
        // The registry is filled once for the whole test case; every test and every App share it.
        test::await(setupLocator(locator(), platform, *_settings));
    }

    // Clears the request log so `requests()` counts only what the current test sends.
    void init() { server("DELETE", "/_admin/requests"); }

    void cleanup()
    {
        // When a test failed before a window was built, `_window` is null and there are no dialogs
        // to close.
        for (FloatingErrorDialog *dialog : _window ? dialogs() : QList<FloatingErrorDialog *> {})
            dialog->closeDialog();
        // Spins before and after the resets let queued events and deferred deletions run. The
        // window is destroyed before the router the App was given.
        test::spin(20ms);
        _window.reset();
        _router.reset();
        test::spin(20ms);
        // Removes any fault a failed test left unused, so it cannot hit the next test.
        server("DELETE", "/_admin/faults");
        // Every test starts as a new user.
        test::await(account()->logout());
    }

    void signInWithEmail_data()
    {
        // Each row gives the UI language and the label the "Get code" button must show in it.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("getCode");
        QTest::newRow("en") << "en" << "Get code";
        QTest::newRow("ru") << "ru" << "Получить код";
    }

    // E-mail → address → "Get code" → the code form at 1:00 with the resend ignoring taps → the code →
    // "/vpn", with the session stored.
    void signInWithEmail()
    {
        QFETCH(QString, language);
        QFETCH(QString, getCode);
        openEmailSignIn(language);
        auto *getCodeButton = find<FeatureActionButtonBase>("GetCodeButton");
        // Checks that the language was applied before anything is typed.
        QCOMPARE(getCodeButton->label(), getCode);
        type(find("EmailField"), kEmail);
        click(getCodeButton);
        QTRY_VERIFY(find("_CodeSendForm")->isVisible());
        QVERIFY(!find("_EmailSetForm")->isVisible());
        auto *resend = find<ResendCodeButton>("ResendButton");
        // The countdown stays at 1:00, because `initTestCase` set its tick to one hour.
        QTRY_COMPARE(resend->countdownText(), QStringLiteral("1:00"));
        click(resend);
        test::spin(50ms);
        // After the tap on the resend button and a short wait, there is still only the first
        // request, so the tap was ignored during the countdown.
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 1);

        // The code the server recorded for this address, read from the server and not from the UI.
        type(find("CodeField"), codeFor(kEmail));
        click(find("ConfirmButton"));
        // A successful confirmation replaces the whole stack with "/vpn".
        QTRY_COMPARE(_router->stackLocations(), QStringList {"/vpn"});
        QVERIFY(sessionStored());
        QCOMPARE(account()->email(), kEmail);
        QVERIFY(dialogs().isEmpty());
    }

    // The failures a user can meet, each in its dialog, and the way on from each.
    void failuresOnTheWay()
    {
        openEmailSignIn(QStringLiteral("en"));
        // An address the fixture server refuses, which leads to the send-failure dialog.
        type(find("EmailField"), QStringLiteral("nobody@example.com"));
        click(find("GetCodeButton"));
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().first()->message(), QStringLiteral("Failed to send code to the specified email"));
        closeDialog();
        QVERIFY(find("_EmailSetForm")->isVisible());

        auto *field = find<UiKitInputField>("EmailField");
        // Cleared first, so the new address does not append to the refused one.
        field->clear();
        type(field, kEmail);
        click(find("GetCodeButton"));
        QTRY_VERIFY(find("_CodeSendForm")->isVisible());
        auto *timer = find<TimerButtonData>("_TimerButtonData");
        QTRY_VERIFY(timer->timerRunning());
        // One manual tick moves the countdown from 1:00 to 0:59; the 0:59 check below relies on
        // it.
        timer->tick();

        // A wrong code: the dialog over the code form; the countdown goes on.
        type(find("CodeField"), QStringLiteral("000000"));
        click(find("ConfirmButton"));
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().first()->message(), QStringLiteral("Code is incorrect"));
        QVERIFY(find("_CodeSendForm")->isVisible());
        QVERIFY(timer->timerRunning());
        // Still 0:59: the wrong code neither reset nor advanced the countdown.
        QCOMPARE(find<ResendCodeButton>("ResendButton")->countdownText(), QStringLiteral("0:59"));
        closeDialog();

        // The countdown ends; the resend fails; the e-mail form is back and takes the address again.
        for (int tick = 0; tick < 60; ++tick)
            timer->tick();
        QVERIFY(timer->resendEnabled());
        // Only the next e-mail request answers 500; later ones succeed again.
        server("POST", "/_admin/faults", Json {{"endpoint", "POST /auth/email-request"}, {"status", 500}, {"times", 1}});
        click(find("ResendButton"));
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().first()->message(), QStringLiteral("An error occurred while trying to send a new confirmation code"));
        QVERIFY(find("_EmailSetForm")->isVisible());
        closeDialog();
        const int before = requests(QStringLiteral("/auth/email-request"));
        // The field still holds the address, so pressing "Get code" again sends exactly one more
        // request.
        click(find("GetCodeButton"));
        QTRY_VERIFY(find("_CodeSendForm")->isVisible());
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), before + 1);
        QVERIFY(!sessionStored());
    }

    // Two quick presses of "Get code" send one request.
    void doublePressSendsOneRequest()
    {
        openEmailSignIn(QStringLiteral("en"));
        // Delays the first e-mail request by 200 ms, so the second press arrives while the first
        // request is still pending.
        server("POST", "/_admin/faults", Json {{"endpoint", "POST /auth/email-request"}, {"delayMs", 200}, {"times", 1}});
        type(find("EmailField"), kEmail);
        QWidget *button = find("GetCodeButton");
        // Waits here instead of using `click()`, so the two presses follow each other with no wait
        // between them.
        QTRY_VERIFY(!_app->pageStack()->isAnimating());
        const QPoint at = button->mapTo(_window.get(), button->rect().center());
        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(find("_CodeSendForm")->isVisible());
        // Gives a second request time to arrive before the count is checked.
        test::spin(100ms);
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 1);
    }
};

// `QTEST_MAIN` builds a full application object, which the real window needs.
QTEST_MAIN(TestSignInWindow)
#include "tst_sign_in_window.moc"
