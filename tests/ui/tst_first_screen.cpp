// The start screen: its content layer per state, its navigation, and the "Get Started" press.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "UiTestKit.h"
#include "ui/router/AppRouter.h"
#include "ui/router/PageStack.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "ui/ActionButton.h"
#include "ui/LoadingIndicators.h"
#include "ui/SvgIcon.h"
#include "features/first_launch/presentation/FirstScreen.h"
#include "features/first_launch/presentation/bloc/FirstScreenBloc.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// The authorised hold set in initTestCase; tests wait half of it to see that nothing has navigated
// yet, and three times it to see that nothing navigated later.
constexpr auto kHold = 80ms;

// A container whose states the test sets; without services of its own it must be given no events.
class ScriptedBloc : public FirstScreenBloc
{
public:
    // The 20 ms default keeps any scheduled network retry short; the using line exposes the
    // protected emitState so tests can drive states directly.
    explicit ScriptedBloc(Dependencies dependencies = {}, std::chrono::milliseconds retry = 20ms)
        : FirstScreenBloc(std::move(dependencies), retry)
    {
    }
    using Bloc<FirstScreenEvent, FirstScreenState>::emitState;
};

// Builds an empty page whose object name lets a test tell which route is showing.
QWidget *namedPage(const char *name)
{
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

} // namespace

class TestFirstScreen : public QObject
{
    Q_OBJECT

private:
    // Owns the window that parents the page stack, so resetting it also deletes the stack and its
    // pages.
    std::unique_ptr<test::TestWindow> _host;
    std::unique_ptr<Router> _router;
    PageStack *_stack = nullptr;
    // QPointer members, so that a screen or container deleted by the router reads as null instead
    // of dangling.
    QPointer<FirstScreen> _screen;
    QPointer<ScriptedBloc> _bloc;
    // Counts Router::navigated signals; showStartScreen zeroes it after attach, so only
    // navigations made by the test count.
    int _navigations = 0;

    // Shows the application's routes with the start screen at `start` over a scripted container.
    void showStartScreen(const QString &start)
    {
        _host = std::make_unique<test::TestWindow>();
        _router = std::make_unique<Router>(appRouteTable(), start);
        _screen.clear();
        _bloc.clear();
        _navigations = 0;
        // The root and auth-loading routes share one builder that differs only in the forced flag.
        // Each build records the newest screen and its container, so after a redirect _screen
        // names the page now shown.
        for (const QString &path : {Routes::root, Routes::authLoading}) {
            _router->setPageBuilder(path, [this, path](const RouteMatch &) -> QWidget * {
                auto *scripted = new ScriptedBloc;
                // The first argument is true only for the auth-loading route; the container is
                // handed to the screen, and closingTheScreenClosesItsContainer expects it to go
                // when the screen goes.
                auto *built = new FirstScreen(path == Routes::authLoading, scripted, false);
                _screen = built;
                _bloc = scripted;
                return built;
            });
        }
        _router->setPageBuilder(Routes::vpn, [](const RouteMatch &) { return namedPage("vpn_screen"); });
        _router->setPageBuilder(Routes::login, [](const RouteMatch &) { return namedPage("login_screen"); });
        _router->setPageBuilder(Routes::information, [](const RouteMatch &) { return namedPage("information_screen"); });
        connect(_router.get(), &Router::navigated, this, [this] { ++_navigations; });
        _stack = new PageStack(&_host->window);
        _stack->resize(420, 730);
        _stack->show();
        // attach builds the start page at once, which is why _screen is checked right after and
        // any navigations counted during it are dropped.
        _router->attach(_stack);
        QVERIFY(_screen);
        _navigations = 0;
    }

    // Pushes a state straight into the current container as if the bloc had produced it;
    // showStartScreen must have run first.
    void setState(std::shared_ptr<FirstScreenState> state) { _bloc->emitState(std::move(state)); }

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareUi();
        // Starts from the short timings of prepareUi and shortens only the first screen's own
        // durations, keeping the hold at kHold.
        UiTimings timings = UiTimings::current();
        timings.firstScreenAuthorisedHold = kHold;
        timings.firstScreenLogoFadeIn = 60ms;
        timings.firstScreenIllustrationRise = 40ms;
        timings.firstScreenLoadingDelay = 20ms;
        timings.firstScreenLoadingFadeIn = 30ms;
        timings.firstScreenActionDelay = 40ms;
        timings.firstScreenActionFade = 40ms;
        timings.ballSpinFadeCycle = 50ms;
        UiTimings::setCurrent(timings);
    }
    void init() { test::useLanguage(QStringLiteral("en")); }
    void cleanup()
    {
        // Resets the router before the window that owns the stack and pages, the reverse of the
        // order in which showStartScreen makes them.
        _router.reset();
        _host.reset();
    }

    void productionDurations()
    {
        // Guards the real durations, which initTestCase overrides for every other test.
        const UiTimings production = UiTimings::production();
        QCOMPARE(production.firstScreenNetworkRetry, 2000ms);
        QCOMPARE(production.firstScreenAuthorisedHold, 1000ms);
        QCOMPARE(production.firstScreenLogoFadeIn, 1500ms);
        QCOMPARE(production.firstScreenIllustrationRise, 500ms);
        QCOMPARE(production.firstScreenLoadingDelay, 200ms);
        QCOMPARE(production.firstScreenLoadingFadeIn, 500ms);
        QCOMPARE(production.firstScreenActionDelay, 1000ms);
        QCOMPARE(production.firstScreenActionFade, 500ms);
    }

    void contentLayerFollowsTheState_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("layer");
        QTest::addColumn<QString>("texts");
        // Each row gives a language, the object name of the expected content layer and the texts
        // it must show, split by |; the loading rows set no state, since the screen starts in
        // Loading.
        QTest::newRow("loading, en") << "en" << "FirstScreenLoadingLayer" << "Loading";
        QTest::newRow("loading, ru") << "ru" << "FirstScreenLoadingLayer" << "Загрузка";
        QTest::newRow("no internet, en") << "en" << "FirstScreenNoInternetLayer"
                                         << "No internet connection|Please check your WiFi or mobile network settings on your device";
        QTest::newRow("no internet, ru")
            << "ru" << "FirstScreenNoInternetLayer"
            << "Нет подключения к интернету|Пожалуйста, проверьте настройки WiFi или мобильной сети на вашем устройстве";
        QTest::newRow("action, en") << "en" << "FirstScreenActionLayer" << "Get Started";
        QTest::newRow("action, ru") << "ru" << "FirstScreenActionLayer" << "Начнём";
        // Both error rows expect the same texts: the message comes from the state, and Retry is
        // expected untranslated.
        QTest::newRow("error, en") << "en" << "FirstScreenErrorLayer" << "Exception: broken|Retry";
        QTest::newRow("error, ru") << "ru" << "FirstScreenErrorLayer" << "Exception: broken|Retry";
    }

    void contentLayerFollowsTheState()
    {
        QFETCH(QString, language);
        QFETCH(QString, layer);
        QFETCH(QString, texts);
        test::useLanguage(language);
        showStartScreen(Routes::root);
        QCOMPARE(_screen->content(), FirstScreen::Content::Loading);
        if (layer == QLatin1String("FirstScreenNoInternetLayer"))
            setState(std::make_shared<NoInternetConnectionState>());
        else if (layer == QLatin1String("FirstScreenActionLayer"))
            setState(std::make_shared<FirstScreenUnauthorizedState>());
        else if (layer == QLatin1String("FirstScreenErrorLayer"))
            setState(std::make_shared<FirstScreenErrorState>(QStringLiteral("Exception: broken")));
        QCOMPARE(_screen->contentLayer()->objectName(), layer);
        QStringList shown;
        // Button texts are gathered as well as label texts, so that texts such as Retry are found.
        for (auto *label : _screen->contentLayer()->findChildren<QLabel *>())
            shown << label->text();
        for (auto *button : _screen->contentLayer()->findChildren<QPushButton *>())
            shown << button->text();
        for (const QString &text : texts.split(QLatin1Char('|')))
            QVERIFY2(shown.contains(text), qPrintable(shown.join(QLatin1String(" / "))));
        // The decoration stays whatever the state, and nothing navigated.
        QVERIFY(_screen->decoration()->isVisible());
        // State changes only swap the content layer; the router still holds the root alone.
        QCOMPARE(_router->stackLocations(), QStringList {"/"});
    }

    void layersLookAsDesigned()
    {
        showStartScreen(Routes::root);
        auto *loading = qobject_cast<FirstScreenLoadingLayer *>(_screen->contentLayer());
        QVERIFY(loading);
        auto *indicator = loading->findChild<BallSpinFadeIndicator *>();
        QVERIFY(indicator && indicator->isRunning());
        QCOMPARE(indicator->size(), QSize(100, 100));
        QCOMPARE(indicator->color(), QColor(0x47, 0xA9, 0x8E));
        QCOMPARE(loading->card()->height(), 257);
        // QRect::bottom() is one less than top plus height, so bottom() + 1 is the card's lower
        // edge. For a layer 730 high, a card ending on row 699 gives 699 + 1 = 700 = 730 - 30.
        // QTRY waits for the layout to settle.
        QTRY_COMPARE(loading->card()->geometry().bottom() + 1, loading->height() - 30);
        QCOMPARE(loading->card()->x(), 30);
        // The card fades in after a short delay.
        QTRY_COMPARE(loading->cardOpacity(), 1.0);

        setState(std::make_shared<NoInternetConnectionState>());
        auto *icon = _screen->contentLayer()->findChild<SvgIcon *>(QStringLiteral("infoIcon"));
        QVERIFY(icon);
        QCOMPARE(icon->sizeHint(), QSize(50, 50));
        QCOMPARE(icon->tint(), QColor(0xEB, 0x64, 0x67));
        // The no-internet layer offers no button at all.
        QCOMPARE(_screen->contentLayer()->findChildren<QAbstractButton *>().size(), 0);

        // The decoration's animations ran: logo visible, illustration at its place, logo 370 wide at 61.
        FirstScreenDecorationLayer *decoration = _screen->decoration();
        QTRY_VERIFY(decoration->isShown());
        QTRY_COMPARE(decoration->logoOpacity(), 1.0);
        QTRY_COMPARE(decoration->illustrationTop(), 322.0);
        QCOMPARE(decoration->logoRect().width(), 370.0);
        QCOMPARE(decoration->logoRect().top(), 61.0);
        QCOMPARE(decoration->logoRect().center().x(), decoration->width() / 2.0);
    }

    void loadingLayerStaysThroughLoadingStates()
    {
        showStartScreen(Routes::root);
        // Loading and authorised states both keep the loading layer, and the same widget is kept
        // rather than rebuilt.
        QWidget *first = _screen->contentLayer();
        setState(std::make_shared<FirstScreenLoadingState>());
        setState(std::make_shared<FirstScreenAuthorizedState>());
        QCOMPARE(_screen->contentLayer(), first);
        // The network comes back: the no-internet card gives way to the loading card.
        setState(std::make_shared<NoInternetConnectionState>());
        QCOMPARE(_screen->content(), FirstScreen::Content::NoInternet);
        setState(std::make_shared<FirstScreenLoadingState>());
        QCOMPARE(_screen->content(), FirstScreen::Content::Loading);
    }

    void authorisedGoesToTheVpnScreenAfterTheHold_data()
    {
        QTest::addColumn<QString>("start");
        // Both the plain root start and the forced auth-loading start must reach /vpn after the
        // same hold.
        QTest::newRow("plain") << Routes::root;
        QTest::newRow("forced") << Routes::authLoading;
    }

    void authorisedGoesToTheVpnScreenAfterTheHold()
    {
        QFETCH(QString, start);
        showStartScreen(start);
        setState(std::make_shared<FirstScreenAuthorizedState>());
        QCOMPARE(_screen->content(), FirstScreen::Content::Loading);
        // Halfway through the hold nothing has navigated; afterwards the stack holds only /vpn, so
        // the start page was replaced by exactly one navigation, not pushed over.
        QTest::qWait(int(kHold.count() / 2));
        QCOMPARE(_router->stackLocations(), QStringList {start});
        QTRY_COMPARE(_router->stackLocations(), QStringList {"/vpn"});
        QCOMPARE(_navigations, 1);
    }

    void leavingWithinTheHoldNavigatesNowhere()
    {
        showStartScreen(Routes::root);
        setState(std::make_shared<FirstScreenAuthorizedState>());
        // Going away during the hold is the one navigation; the pending hold must not fire later
        // for the screen that is gone.
        _router->go(Routes::information);
        QTest::qWait(int(3 * kHold.count()));
        QCOMPARE(_router->stackLocations(), QStringList {"/information"});
        QCOMPARE(_navigations, 1);
    }

    void unauthorisedForcedVariantGoesHomeAtOnce()
    {
        showStartScreen(Routes::authLoading);
        QPointer<FirstScreen> forced = _screen;
        setState(std::make_shared<FirstScreenUnauthorizedState>());
        QVERIFY(forced);
        QCOMPARE(forced->content(), FirstScreen::Content::Action);
        QCOMPARE(_router->stackLocations(), QStringList {"/"});
        // The forced screen still exists and shows the action layer, while the router has replaced
        // it with a fresh unforced screen at /, in one navigation.
        QVERIFY(_screen != forced);
        QVERIFY(!_screen->isForced());
        QCOMPARE(_navigations, 1);
    }

    // The forced variant shows the choice too, while "/" is resolved and when it is not shown at all.
    void unauthorisedForcedVariantShowsTheActionLayer()
    {
        // Built outside the router, so no redirect happens and the forced screen stays on show.
        test::TestWindow host;
        auto *bloc = new ScriptedBloc;
        auto *screen = new FirstScreen(true, bloc, false, &host.window);
        screen->resize(420, 730);
        screen->show();
        bloc->emitState(std::make_shared<FirstScreenUnauthorizedState>());
        QCOMPARE(screen->content(), FirstScreen::Content::Action);
        QVERIFY(qobject_cast<FirstScreenActionLayer *>(screen->contentLayer()));
    }

    void getStartedPressedTwiceNavigatesOnceAfterTheFade()
    {
        showStartScreen(Routes::root);
        setState(std::make_shared<FirstScreenUnauthorizedState>());
        auto *layer = qobject_cast<FirstScreenActionLayer *>(_screen->contentLayer());
        QVERIFY(layer);
        // The layer starts fully transparent and fades to 1 over firstScreenActionFade.
        QCOMPARE(layer->contentOpacity(), 0.0);
        QTRY_COMPARE(layer->contentOpacity(), 1.0);
        ActionButton *button = layer->button();
        QVERIFY(button->showsArrow());
        QCOMPARE(button->arrow()->sizeHint(), QSize(16, 16));

        // Two quick clicks: the first hides the content and starts the fade, and the second must
        // add no navigation; the 100 ms wait outlasts the 40 ms fade.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!layer->isContentVisible());
        QCOMPARE(_router->stackLocations(), QStringList {"/"}); // not before the fade has ended
        QTRY_COMPARE(_router->stackLocations(), QStringList {"/login"});
        QTest::qWait(100);
        QCOMPARE(_navigations, 1);
    }

    void retryStartsTheFlowAgain()
    {
        // A real container whose internet check has no site to ask: Retry runs it again, to no internet.
        FirstScreenBloc::Dependencies dependencies;
        // With no sites to ask, the check ends in no internet, as the test then expects.
        dependencies.connectionValidation
            = std::make_shared<ConnectionValidationUsecase>(std::make_shared<InternetValidationService>(1s), QStringList {});
        // One pass for the plain screen and one for the forced screen; each pass's host window is
        // destroyed at the end of the loop body, taking its child screen with it.
        for (const bool forced : {false, true}) {
            test::TestWindow host;
            // A one-hour retry keeps the scheduled retry pending for the rest of the pass, so
            // isRetryScheduled is checked without the retry firing.
            auto *bloc = new ScriptedBloc(dependencies, 1h);
            auto *screen = new FirstScreen(forced, bloc, false, &host.window);
            screen->resize(420, 730);
            screen->show();
            bloc->emitState(std::make_shared<FirstScreenErrorState>(QStringLiteral("x")));
            auto *layer = qobject_cast<FirstScreenErrorLayer *>(screen->contentLayer());
            QVERIFY(layer);
            QTest::mouseClick(layer->retryButton(), Qt::LeftButton);
            QTRY_COMPARE(screen->content(), FirstScreen::Content::NoInternet);
            QVERIFY(bloc->isRetryScheduled());
        }
    }

    void closingTheScreenClosesItsContainer()
    {
        showStartScreen(Routes::root);
        // A local copy, because showStartScreen's _bloc can be reassigned; QTRY allows the
        // container's deletion to land on a later pass of the event loop.
        QPointer<ScriptedBloc> bloc = _bloc;
        _router->go(Routes::information);
        QTRY_VERIFY(!bloc);
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test.
QTEST_MAIN(TestFirstScreen)
#include "tst_first_screen.moc"
