// The sign-in screens as a user meets them: the choice, the e-mail screen with its two forms, countdown and
// dialogs, the decoration behind them, and the Telegram page. The e-mail screen's container talks to the
// substitute account server where a press starts real work; its states are also set directly.

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "AccountServer.h"
#include "UiTestKit.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/UrlOpener.h"
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"
#include "features/authorisation/presentation/AuthorisationScreenDecorationLayout.h"
#include "features/authorisation/presentation/AuthorizationEmailScreen.h"
#include "features/authorisation/presentation/AuthorizationScreen.h"
#include "features/authorisation/presentation/AuthorizationTelegramScreen.h"
#include "support/TestAsync.h"
#include "ui/ActionButton.h"
#include "ui/DecorativeScaffold.h"
#include "ui/FeatureActionButton.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/SvgIcon.h"
#include "ui/UiKitInputField.h"
#include "ui/router/AppRouter.h"
#include "ui/router/PageStack.h"
#include "ui/router/Routes.h"

using namespace vu;
using Json = nlohmann::ordered_json;
using accountserver::AccountServer;
using namespace std::chrono_literals;

namespace {

// The address typed in the real sign-in flows.
const QString kEmail = QStringLiteral("anna@example.com");
// The bot link given to the screens; telegramSignInLink adds the start parameter that the tests'
// expected URLs carry.
const QString kBot = QStringLiteral("https://t.me/test_sign_in_bot");

// Records each URL in fully encoded form and opens nothing, so tests compare the exact string a
// screen handed over.
class RecordingOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    }
    QStringList opened;
};

// A container whose states a test may also set directly.
class ScriptedAuthorisationBloc : public AuthorisationBloc
{
public:
    using AuthorisationBloc::AuthorisationBloc;
    using Bloc<AuthorisationEvent, AuthorisationState>::emitState;
};

// A click where the user would click: through the window, on whatever is drawn there, once the widget
// rests where it is drawn (pages rise into place when they open).
void clickInWindow(QWidget *widget)
{
    // Fails early, naming the widget, if it is null or hidden.
    QVERIFY(widget);
    QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
    QWidget *window = widget->window();
    // Maps the widget's centre into window coordinates, worked out again on every call because a
    // rising page moves between tries.
    const auto inWindow = [widget, window] { return widget->mapTo(window, widget->rect().center()); };
    const auto hit = [&] {
        QWidget *at = window->childAt(inWindow());
        // A hit needs the point inside the window and the topmost child there to be the widget or
        // one of its descendants, so a dialog or a page still sliding over it fails the check.
        return window->rect().contains(inWindow()) && (at == widget || widget->isAncestorOf(at));
    };
    // Retries until the widget is the one under its centre.
    QTRY_VERIFY2(hit(), qPrintable(widget->objectName()));
    // The click goes to the window handle at window coordinates, so Qt's own hit testing decides
    // which widget receives it.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inWindow());
}

// The darkest grey level drawn inside `widget` (0 black, 255 white).
int darkest(QWidget *widget)
{
    // grab renders the widget with its children, as drawn.
    const QImage image = widget->grab().toImage();
    int level = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            level = std::min(level, qGray(image.pixel(x, y)));
    }
    // Stays 255 for an image with no pixels.
    return level;
}

QList<FloatingErrorDialog *> dialogs(QWidget *window)
{
    // Searches every descendant of the window, so dialogs are found whatever their parent.
    return window->findChildren<FloatingErrorDialog *>();
}

QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        // Only labels visible relative to the window count, so texts of a hidden form are left
        // out.
        if (label->isVisibleTo(root->window()))
            texts << label->text();
    }
    return texts;
}

} // namespace

class TestSignInScreens : public QObject
{
    Q_OBJECT

private:
    // Holds the preferences file and the key file for every test of the class.
    QTemporaryDir _dir;
    std::unique_ptr<AccountServer> _server;
    std::shared_ptr<VovorUriService> _account;
    std::shared_ptr<RecordingOpener> _opener;
    std::unique_ptr<test::TestWindow> _host;
    std::unique_ptr<Router> _router;
    // QPointers become null when Qt deletes the widgets, so tests can check "_screen &&" after
    // navigation.
    QPointer<PageStack> _stack;
    QPointer<AuthorizationEmailScreen> _screen;
    // Points at the bloc owned by the current e-mail screen; it follows the latest screen the
    // builder made.
    QPointer<ScriptedAuthorisationBloc> _bloc;

    // Counts the requests the substitute server has received on a path.
    int requests(const QString &path) { return _server->requestCount(path); }
    QString codeFor(const QString &email) { return _server->emailCode(email); }

    // The application's routes at "/login", with the real sign-in screens; "/login/email" runs a scripted
    // container over the real use cases.
    void showSignIn(const QString &start = Routes::login)
    {
        _host = std::make_unique<test::TestWindow>();
        // The real table, starting at the given location; only the three sign-in builders below
        // are replaced.
        _router = std::make_unique<Router>(appRouteTable(), start);
        const QUrl link = telegramSignInLink(kBot);
        _router->setPageBuilder(Routes::login, [this, link](const RouteMatch &) -> QWidget * {
            return new AuthorizationScreen(link, _opener);
        });
        _router->setPageBuilder(Routes::authorisationEmail, [this](const RouteMatch &) -> QWidget * {
            // The real use cases over the account service, which talks to the local substitute
            // server.
            AuthorisationBloc::Dependencies dependencies;
            dependencies.resendEmailCode = std::make_shared<ResendEmailCodeUsecase>(_account);
            dependencies.sendAuthorisationCode = std::make_shared<SendAuthorisationCodeUsecase>(_account);
            dependencies.sendEmailCode = std::make_shared<SendEmailCodeUsecase>(_account);
            dependencies.validateEmail = std::make_shared<ValidateEmailUsecase>(_account);
            auto bloc = ScriptedAuthorisationBloc::create<ScriptedAuthorisationBloc>(dependencies);
            // The raw pointer is taken before the shared pointer is moved into the screen.
            _bloc = bloc.get();
            // This builder runs on each visit to the route, so _screen and _bloc always point at
            // the newest screen.
            _screen = new AuthorizationEmailScreen(std::move(bloc));
            return _screen;
        });
        _router->setPageBuilder(Routes::authorisationTelegram, [this, link](const RouteMatch &) -> QWidget * {
            return new AuthorizationTelegramScreen(link, _opener);
        });
        _stack = new PageStack(&_host->window);
        _stack->resize(420, 730);
        _stack->show();
        _router->attach(_stack);
        // Clicks and grabs need an exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(&_host->window));
    }
    void showEmailScreen()
    {
        // Starts at the e-mail route, so that screen is the only page on the stack.
        showSignIn(Routes::authorisationEmail);
        QVERIFY(_screen);
        QTRY_VERIFY(_screen->isVisible());
    }
    // Puts the screen into a state directly, without events or server traffic.
    void setState(std::shared_ptr<AuthorisationState> state) { _bloc->emitState(std::move(state)); }
    EmailSetForm *emailForm() const { return _screen->content()->emailForm(); }
    CodeSendForm *codeForm() const { return _screen->content()->codeForm(); }

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareUi();
        UiTimings timings = UiTimings::current();
        // The countdown moves only when a test ticks it, unless a test says otherwise.
        timings.resendCountdownTick = std::chrono::hours(1);
        // Short scroll and slide durations keep the QTRY waits short.
        timings.signInFormScroll = 40ms;
        timings.signInIllustrationSlide = 60ms;
        UiTimings::setCurrent(timings);
    }

    void init()
    {
        test::useLanguage(QStringLiteral("en"));
        // A fresh server for each test, loaded from the fixture, so request counts and codes start
        // clean.
        _server = std::make_unique<AccountServer>(
            AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_TEST_FIXTURES "/account/server-fixture.json")));
        // Port 0 lets the system pick a free port; the check treats a returned 0 as failure.
        const quint16 port = _server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        // Removing the file means each test starts with empty preferences.
        QFile::remove(_dir.filePath(QStringLiteral("preferences.json")));
        auto preferences = std::make_shared<JsonPreferencesStore>(_dir.filePath(QStringLiteral("preferences.json")));
        // The store is fully loaded before the services read it.
        test::await(preferences->load());
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(_dir.filePath(QStringLiteral("keys/refresh-token.key"))));
        _account = std::make_shared<VovorUriService>(
            std::make_shared<AuthorisationDataStorageService>(preferences, protection),
            std::make_shared<CachedSelectionDataStorageService>(preferences), QStringLiteral("http://127.0.0.1:%1").arg(port));
        _opener = std::make_shared<RecordingOpener>();
    }

    void cleanup()
    {
        // Closes any dialog still open so it cannot cover the next test's window.
        for (FloatingErrorDialog *dialog : _host ? dialogs(&_host->window) : QList<FloatingErrorDialog *> {})
            dialog->closeDialog();
        test::spin(20ms);
        // The router goes before the host window, and the spin after that lets deferred deletions
        // run.
        _router.reset();
        _host.reset();
        test::spin(20ms);
        _account.reset();
        // The server goes last, once the widgets and the service reference are released.
        _server.reset();
    }

    // --- the choice ----------------------------------------------------------------------------------

    void choiceScreen_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en" << "Choose authorization type";
        QTest::newRow("ru") << "ru" << "Выберите тип авторизации";
    }

    // The title and the two ways in, in a centred column 330 wide; E-mail opens the e-mail screen on top.
    void choiceScreen()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        test::useLanguage(language);
        showSignIn();
        auto *screen = qobject_cast<AuthorizationScreen *>(_router->currentPage());
        QVERIFY(screen);
        // The title follows the language from the data row.
        QCOMPARE(test::labelText(screen, "AuthorizationTitle"), title);
        QCOMPARE(screen->emailButton()->findChild<QLabel *>(QStringLiteral("ButtonLabel"))->text(), QStringLiteral("E-mail"));
        QCOMPARE(screen->telegramButton()->findChild<QLabel *>(QStringLiteral("ButtonLabel"))->text(), QStringLiteral("Telegram"));
        QCOMPARE(screen->telegramButton()->fillColor(), QColor(0x3D, 0xAB, 0xE5));
        QCOMPARE(screen->emailButton()->findChild<SvgIcon *>()->path(), QStringLiteral(":/assets/icons/at_sign.svg"));
        QCOMPARE(screen->telegramButton()->findChild<SvgIcon *>()->path(), QStringLiteral(":/assets/icons/tg_logo.svg"));
        QWidget *column = screen->findChild<QWidget *>(QStringLiteral("AuthorizationColumn"));
        // The column is 330 wide and centred: with a 420-wide screen its x is (420 - 330) / 2 =
        // 45.
        QCOMPARE(column->width(), 330);
        // The whole title is there, wrapped or not, and the buttons come below it.
        auto *titleLabel = screen->findChild<QLabel *>(QStringLiteral("AuthorizationTitle"));
        // The label is at least as tall as its text needs at 330, so nothing is clipped.
        QVERIFY(titleLabel->height() >= titleLabel->heightForWidth(330));
        QVERIFY(screen->emailButton()->y() >= titleLabel->geometry().bottom());
        QVERIFY(screen->telegramButton()->y() >= screen->emailButton()->geometry().bottom());
        QCOMPARE(column->x(), (screen->width() - 330) / 2);
        // The choice screen has no back bar.
        QVERIFY(!screen->findChild<DecorativeScaffold *>()->backBar());

        // E-mail pushes the e-mail route above the choice and hands no URL to the opener.
        clickInWindow(screen->emailButton());
        QTRY_COMPARE(_router->stackLocations(), QStringList({"/login", "/login/email"}));
        QVERIFY(_opener->opened.isEmpty());
    }

    // Telegram hands exactly the bot's sign-in link to the system and stays on the choice.
    void telegramOpensTheBot()
    {
        showSignIn();
        auto *screen = qobject_cast<AuthorizationScreen *>(_router->currentPage());
        clickInWindow(screen->telegramButton());
        // One URL: the bot link with the start parameter added.
        QTRY_COMPARE(_opener->opened, QStringList {"https://t.me/test_sign_in_bot?start=app_login"});
        // Telegram leaves the stack unchanged.
        QCOMPARE(_router->stackLocations(), QStringList {"/login"});
        // An existing query is kept, and the start parameter is appended after it.
        QCOMPARE(telegramSignInLink(QStringLiteral("https://t.me/bot?ref=site")).toString(),
                 QStringLiteral("https://t.me/bot?ref=site&start=app_login"));
    }

    // --- the e-mail screen ---------------------------------------------------------------------------

    void formFollowsTheState_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("illustration");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("dialog"); // title|message, or empty
        const QStringList emailEn {"Enter your E-mail", "Get code", "Back"};
        const QStringList emailRu {"Введите свой E-mail", "Получить код", "Назад"};
        const QStringList codeEn {"Confirm entry", "Confirm", "Request again", "1:00"};
        const QStringList codeRu {"Подтвердите вход", "Подтвердить", "Запросить повторно", "1:00"};
        // Each row gives a state, the form that must show, whether the illustration shows, texts
        // that must be visible and an optional dialog.
        QTest::newRow("initial, en") << "en" << "initial" << "_EmailSetForm" << true << emailEn << "";
        QTest::newRow("initial, ru") << "ru" << "initial" << "_EmailSetForm" << true << emailRu << "";
        QTest::newRow("code sent, en") << "en" << "code" << "_CodeSendForm" << false << codeEn << "";
        QTest::newRow("code sent, ru") << "ru" << "code" << "_CodeSendForm" << false << codeRu << "";
        // An error wraps an earlier state; the form follows the wrapped state and the dialog shows
        // the error.
        QTest::newRow("error over the code, en") << "en" << "code-error" << "_CodeSendForm" << false << codeEn
                                                 << "Authorization Error|Code is incorrect";
        QTest::newRow("error over the code, ru") << "ru" << "code-error" << "_CodeSendForm" << false << codeRu
                                                 << "Ошибка авторизации|Неверно введён код";
        QTest::newRow("error over the e-mail, en") << "en" << "email-error" << "_EmailSetForm" << true << emailEn
                                                   << "Authorization Error|Failed to send code to the specified email";
        // After the code is accepted the e-mail form shows, but without the illustration.
        QTest::newRow("code accepted") << "en" << "verified" << "_EmailSetForm" << false << emailEn << "";
    }

    void formFollowsTheState()
    {
        QFETCH(QString, language);
        QFETCH(QString, state);
        QFETCH(QString, form);
        QFETCH(bool, illustration);
        QFETCH(QStringList, texts);
        QFETCH(QString, dialog);
        test::useLanguage(language);
        showEmailScreen();
        // "initial" sets no state and relies on the screen's own starting state.
        if (state == QLatin1String("code"))
            setState(std::make_shared<EmailCodeSent>());
        else if (state == QLatin1String("code-error"))
            setState(std::make_shared<AuthorisationError>(QStringLiteral("incorrectCode"), std::make_shared<EmailCodeSent>()));
        else if (state == QLatin1String("email-error"))
            setState(std::make_shared<AuthorisationError>(QStringLiteral("failedToSendEmailCode"),
                                                          std::make_shared<AuthorisationInitial>()));
        else if (state == QLatin1String("verified"))
            setState(std::make_shared<AuthorisationCodeVerified>());

        QWidget *shown = form == QLatin1String("_EmailSetForm") ? static_cast<QWidget *>(emailForm()) : codeForm();
        QWidget *other = shown == emailForm() ? static_cast<QWidget *>(codeForm()) : emailForm();
        QVERIFY(shown->isVisible());
        QVERIFY(!other->isVisible());
        QCOMPARE(_screen->decoration()->isIllustrationShown(), illustration);
        const QStringList shownTexts = labelTexts(_screen);
        // Each expected text must be among the visible ones; the failure message lists everything
        // shown.
        for (const QString &text : texts)
            QVERIFY2(shownTexts.contains(text), qPrintable(shownTexts.join(QLatin1String(" / "))));
        if (dialog.isEmpty()) {
            // Waits briefly first, so a dialog that opens late still fails the check.
            test::spin(20ms);
            QVERIFY(dialogs(&_host->window).isEmpty());
        } else {
            // Exactly one dialog, checked as "title|message".
            QTRY_COMPARE(dialogs(&_host->window).size(), 1);
            FloatingErrorDialog *open = dialogs(&_host->window).first();
            QCOMPARE(open->title() + QLatin1Char('|') + open->message(), dialog);
        }
    }

    // The code form opens at 1:00 with the resend disabled; 60 ticks bring it to 0:00, the 61st enables it.
    void countdownOfTheResendButton()
    {
        showEmailScreen();
        setState(std::make_shared<EmailCodeSent>());
        TimerButtonData *timer = codeForm()->timer();
        ResendCodeButton *resend = codeForm()->resendButton();
        // The countdown starts as soon as the code form is set up.
        QTRY_VERIFY(timer->timerRunning());
        QCOMPARE(timer->duration(), std::chrono::seconds(60));
        QCOMPARE(resend->countdownText(), QStringLiteral("1:00"));
        QVERIFY(resend->isCountdownVisible());
        QCOMPARE(resend->height(), 50);
        // "Request again" in black at alpha 125: a mid grey on the background.
        const int disabledText = darkest(resend->findChild<QLabel *>(QStringLiteral("ResendLabel")));
        // Disabled text is a mid grey, between 90 and 170.
        QVERIFY2(disabledText > 90 && disabledText < 170, qPrintable(QString::number(disabledText)));

        // A tap while it counts does nothing.
        clickInWindow(resend);
        test::spin(30ms);
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 0);
        QCOMPARE(timer->secondsLeft(), 60);

        const QStringList expected {"0:59", "0:10", "0:01", "0:00"};
        QStringList seen;
        // Tick 1 shows 0:59, tick 50 0:10, tick 59 0:01 and tick 60 0:00; the resend stays
        // disabled through all 60.
        for (int tick = 1; tick <= 60; ++tick) {
            timer->tick();
            if (tick == 1 || tick == 50 || tick == 59 || tick == 60)
                seen << resend->countdownText();
            QVERIFY(!timer->resendEnabled());
        }
        QCOMPARE(seen, expected);
        // Only the 61st tick enables the resend, stops the ticking and hides the countdown.
        timer->tick(); // the 61st
        QVERIFY(timer->resendEnabled());
        QVERIFY(!timer->isTicking());
        QVERIFY(!resend->isCountdownVisible());
        const int enabledText = darkest(resend->findChild<QLabel *>(QStringLiteral("ResendLabel")));
        // Enabled text is near black, below 60.
        QVERIFY2(enabledText < 60, qPrintable(QString::number(enabledText)));
        // 75 seconds format as minutes and two-digit seconds: 1 and 15 give "1:15".
        QCOMPARE(TimerButtonData::countdownText(75), QStringLiteral("1:15"));
    }

    // With a short tick the countdown runs by itself and ends enabled.
    void countdownRunsOnItsTimer()
    {
        UiTimings timings = UiTimings::current();
        const UiTimings saved = timings;
        // The 2 ms tick is in force only while the screen is built; the test expects the screen to
        // keep the tick it read then, after the global timings are restored.
        timings.resendCountdownTick = 2ms;
        UiTimings::setCurrent(timings);
        showEmailScreen();
        UiTimings::setCurrent(saved);
        setState(std::make_shared<EmailCodeSent>());
        // 61 ticks of 2 ms fit well within the 3-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(codeForm()->timer()->resendEnabled(), 3000);
        QCOMPARE(codeForm()->timer()->secondsLeft(), 0);
    }

    // The real flow: the address, the code form, a resend once the countdown is over (a second tap before
    // the next countdown is ignored), and the countdown again when the new code is out.
    void resendAfterTheCountdown()
    {
        showEmailScreen();
        // A real request: the typed address goes through the use case to the local server.
        QTest::keyClicks(emailForm()->field(), kEmail);
        clickInWindow(emailForm()->button());
        QTRY_VERIFY(codeForm()->isVisible());
        TimerButtonData *timer = codeForm()->timer();
        QTRY_VERIFY(timer->timerRunning());
        // 61 ticks, as countdownOfTheResendButton shows, are needed to enable the resend.
        for (int tick = 0; tick < 61; ++tick)
            timer->tick();
        QVERIFY(timer->resendEnabled());

        // The first tap restarts the count at 60 and disables the button at once, before the
        // server answers.
        clickInWindow(codeForm()->resendButton());
        QCOMPARE(timer->secondsLeft(), 60);
        QVERIFY(!timer->resendEnabled());
        clickInWindow(codeForm()->resendButton());
        // Two requests in all: the first code and one resend; the second tap added none.
        QTRY_COMPARE(requests(QStringLiteral("/auth/email-request")), 2);
        QTRY_VERIFY(timer->timerRunning()); // EmailCodeSent again: a new countdown
        test::spin(50ms);
        // After a further wait the count is still 2, so no late request follows.
        QCOMPARE(requests(QStringLiteral("/auth/email-request")), 2);
        QCOMPARE(codeForm()->resendButton()->countdownText(), QStringLiteral("1:00"));
    }

    // A wrong code: the dialog over the code form, the countdown goes on, the confirm button is ready again.
    void wrongCodeKeepsTheCountdown()
    {
        showEmailScreen();
        QTest::keyClicks(emailForm()->field(), kEmail);
        clickInWindow(emailForm()->button());
        QTRY_VERIFY(codeForm()->isVisible());
        TimerButtonData *timer = codeForm()->timer();
        QTRY_VERIFY(timer->timerRunning());
        // Two ticks bring the count to 58, which the error must leave untouched.
        timer->tick();
        timer->tick();
        // The test expects the server to reject this code.
        QTest::keyClicks(codeForm()->field(), QStringLiteral("000000"));
        clickInWindow(codeForm()->button());
        QTRY_COMPARE(dialogs(&_host->window).size(), 1);
        QCOMPARE(dialogs(&_host->window).first()->message(), QStringLiteral("Code is incorrect"));
        QVERIFY(codeForm()->isVisible());
        // The error neither resets nor stops the countdown.
        QCOMPARE(timer->secondsLeft(), 58);
        QVERIFY(timer->timerRunning());
        // The confirm button returns to Ready once the request is done.
        QTRY_COMPARE(codeForm()->button()->look(), FeatureActionButtonBase::Look::Ready);
        // The rejected code stays in the field.
        QCOMPARE(codeForm()->field()->text(), QStringLiteral("000000"));
    }

    // Each form keeps its text and its button container across the swaps.
    void formsKeepTheirTextAcrossTheSwaps()
    {
        showEmailScreen();
        QTest::keyClicks(emailForm()->field(), QStringLiteral("typed@example.com"));
        // Kept to check that the swap reuses the same button and does not rebuild it.
        auto *emailButton = emailForm()->button();
        setState(std::make_shared<EmailCodeSent>());
        QTest::keyClicks(codeForm()->field(), QStringLiteral("123"));
        // An error wrapping the initial state brings the e-mail form back.
        setState(std::make_shared<AuthorisationError>(QStringLiteral("resendEmailError"), std::make_shared<AuthorisationInitial>()));
        QVERIFY(emailForm()->isVisible());
        QCOMPARE(emailForm()->field()->text(), QStringLiteral("typed@example.com"));
        QCOMPARE(emailForm()->button(), emailButton);
        // The e-mail button's bloc is still open after the swap.
        QVERIFY(!_bloc->sendEmailButtonBloc()->isClosed());
        setState(std::make_shared<EmailCodeSent>());
        // The code form's text also survives its swap back.
        QCOMPARE(codeForm()->field()->text(), QStringLiteral("123"));
    }

    // Typing keeps the form scrolled to its end, also where the window is too short for all of it.
    void typingScrollsToTheEnd()
    {
        showEmailScreen();
        // Both window and stack are made 180 high, so the form no longer fits and must scroll.
        _host->window.resize(420, 180);
        _stack->resize(420, 180);
        QScrollBar *bar = _screen->content()->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // The form starts scrolled to its end.
        QTRY_COMPARE(bar->value(), bar->maximum()); // it starts at its end
        // Scrolls to the top so typing has to bring it back down.
        bar->setValue(0);
        QTest::keyClicks(emailForm()->field(), QStringLiteral("a"));
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    // "Confirm" accepted: the VPN screen replaces the sign-in routes; back from the e-mail screen: the choice.
    void navigation()
    {
        showSignIn();
        _router->push(Routes::authorisationEmail);
        QTRY_VERIFY(_screen && _screen->isVisible());
        // The e-mail screen's back button, found by object name.
        QWidget *back = _screen->findChild<QWidget *>(QStringLiteral("BackButton"));
        clickInWindow(back);
        // Back pops the e-mail screen and leaves the choice alone on the stack.
        QTRY_COMPARE(_router->stackLocations(), QStringList {"/login"});

        // A second push builds a new screen; _screen and _bloc now point at it.
        _router->push(Routes::authorisationEmail);
        QTRY_VERIFY(_screen && _screen->isVisible());
        setState(std::make_shared<NavigateToVpn>());
        // NavigateToVpn replaces every sign-in route with "/vpn" alone.
        QTRY_COMPARE(_router->stackLocations(), QStringList {"/vpn"});
    }

    // Behind the forms: the illustration slides in from the right to its place, and the lower part of the
    // screen is the background colour, into which the picture fades.
    void decorationSlidesInAndFades()
    {
        // Before its first frame the picture waits its own width to the right of its place.
        QCOMPARE(AuthorisationScreenDecorationLayout().illustrationOffset(), 300.0);
        showEmailScreen();
        AuthorisationScreenDecorationLayout *decoration = _screen->decoration();
        // The slide ends at offset 0, its final place.
        QTRY_COMPARE(decoration->illustrationOffset(), 0.0);
        const QRectF place = decoration->illustrationRect();
        // The illustration is centred horizontally in the decoration layer.
        QCOMPARE(place.center().x(), decoration->width() / 2.0);
        // What the user sees: the whole screen, forms and all.
        const QPoint lidInLayer(int(place.left() + place.width() * 0.5), int(place.top() + place.height() * 0.66));
        // Mapped to screen coordinates, since the grab covers the whole screen, forms included.
        const QPoint lidOnScreen = decoration->mapTo(_screen, lidInLayer);
        const auto pixel = [this](QPoint at) {
            const QImage picture = _screen->grab().toImage();
            // Scales by the device pixel ratio, because the grab is in device pixels.
            return picture.pixelColor((QPointF(at) * picture.devicePixelRatio()).toPoint());
        };
        // The laptop's green lid, above the fade.
        const QColor lid = pixel(lidOnScreen);
        // Green clearly above red at that point.
        QVERIFY2(lid.green() > lid.red() + 60, qPrintable(lid.name()));
        // Under the form, the bottom edge is the background colour.
        QCOMPARE(pixel(QPoint(_screen->width() / 2, _screen->height() - 1)), QColor(0xF3, 0xF3, 0xF3));

        setState(std::make_shared<EmailCodeSent>());
        // Once the code form shows, the illustration is hidden and the same point shows the
        // background colour.
        QCOMPARE(pixel(lidOnScreen), QColor(0xF3, 0xF3, 0xF3));
    }

    // --- the Telegram page ---------------------------------------------------------------------------

    void telegramPage()
    {
        // English is set to show that the page's texts do not follow the language.
        test::useLanguage(QStringLiteral("en"));
        showSignIn(Routes::authorisationTelegram);
        auto *page = qobject_cast<AuthorizationTelegramScreen *>(_router->currentPage());
        QVERIFY(page);
        // Russian only, whatever the language.
        QCOMPARE(test::labelText(page, "TelegramTitle"), QStringLiteral("Авторизация через Telegram"));
        QCOMPARE(page->button()->findChild<QLabel *>(QStringLiteral("ButtonLabel"))->text(), QStringLiteral("Войти через Telegram"));
        // No back bar, and the illustration is shown.
        QVERIFY(!page->findChild<DecorativeScaffold *>()->backBar());
        QVERIFY(page->decoration()->isIllustrationShown());
        clickInWindow(page->button());
        // The same bot link with the start parameter as on the choice screen.
        QTRY_COMPARE(_opener->opened, QStringList {"https://t.me/test_sign_in_bot?start=app_login"});
    }
};

QTEST_MAIN(TestSignInScreens)
#include "tst_sign_in_screens.moc"
