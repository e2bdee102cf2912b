#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "UiTestKit.h"
#include "app/App.h"
#include "core/platform/UrlOpener.h"
#include "ui/router/AppRouter.h"
#include "ui/router/Routes.h"
#include "support/FakeCrashReporter.h"
#include "support/TestAsync.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// The application's table with a simple page for every route; "/login/email" is left without a screen.
QList<RouteDefinition> routesWithPages()
{
    // Starts from the real table so paths, page kinds, keys and transitions stay those of the app;
    // only the builders are swapped.
    QList<RouteDefinition> routes = appRouteTable();
    for (RouteDefinition &route : routes) {
        // Skipping leaves the table's own builder on this route; the error-page test expects "no
        // screen for location" for it.
        if (route.path == Routes::authorisationEmail)
            continue;
        // Each page carries a line edit named "field", so a test can check that typed text
        // survives being covered, and a label showing the matched path.
        route.builder = [](const RouteMatch &match) -> QWidget * {
            auto *page = new QWidget;
            auto *field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("field"));
            auto *label = new QLabel(match.path, page);
            label->setObjectName(QStringLiteral("path"));
            // Puts the label at y 40, below the field at the origin.
            label->move(0, 40);
            return page;
        };
    }
    return routes;
}

// Bundles a host window, a router, its page stack and a fake reporter that collects the observer's
// breadcrumbs.
struct RouterFixture
{
    test::TestWindow host;
    Router router {routesWithPages(), Routes::root};
    // The stack is parented to the host window, so Qt deletes it with the window.
    PageStack *stack = new PageStack(&host.window);
    std::shared_ptr<test::FakeCrashReporter> reporter = std::make_shared<test::FakeCrashReporter>();

    RouterFixture()
    {
        stack->resize(420, 730);
        stack->show();
        // The observer gets a raw pointer; the fixture's shared_ptr keeps the reporter itself.
        router.addObserver(std::make_shared<CrashReportingNavigationObserver>(reporter.get()));
        // Attach comes last, so the observer is already in place when the initial location is
        // shown.
        router.attach(stack);
    }

    // Formats each breadcrumb as "state from -> to"; an empty "from" leaves two spaces, as in the
    // expected "didPush  -> /".
    QStringList crumbs() const
    {
        QStringList lines;
        for (const Breadcrumb &crumb : reporter->breadcrumbs)
            lines << QStringLiteral("%1 %2 -> %3")
                         .arg(crumb.data.value(QStringLiteral("state")).toString(),
                              crumb.data.value(QStringLiteral("from")).toString(),
                              crumb.data.value(QStringLiteral("to")).toString());
        return lines;
    }
};

// The guard of "/": a stored session leads to the forced start screen.
QCoro::Task<QString> guard(int *asked, const bool *stored, QString location)
{
    // Counts every call, so a test can check how often the route resolved.
    ++*asked;
    QTimer wait;
    wait.setSingleShot(true);
    // A 5 ms single shot makes the redirect finish later, on the event loop, and not during the
    // navigation call.
    wait.start(5);
    co_await wait;
    // Reads the flag only after the wait, so the test can flip it between navigations.
    co_return *stored ? Routes::authLoading : location;
}

// Reports success without opening anything, so the App has a URL opener to use.
class NoOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

} // namespace

class TestRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareUi(); }
    // Lets timers, animations and deferred deletions from a test run out before the next one
    // starts.
    void cleanup() { test::spin(10ms); }

    void addOriginJoinsWithOneSlash_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("joined");
        // The four rows cover every mix of a trailing slash on the origin and a leading slash on
        // the sub-path; each must join with exactly one slash.
        QTest::newRow("neither") << "/login" << "email" << "/login/email";
        QTest::newRow("sub only") << "/login" << "/email" << "/login/email";
        QTest::newRow("origin only") << "/login/" << "email" << "/login/email";
        QTest::newRow("both") << "/login/" << "/email" << "/login/email";
    }

    void addOriginJoinsWithOneSlash()
    {
        QFETCH(QString, origin);
        QFETCH(QString, sub);
        QFETCH(QString, joined);
        QCOMPARE(addOrigin(origin, sub), joined);
    }

    void routeTableInDeclarationOrder()
    {
        QCOMPARE(Routes::authorisationEmail, QStringLiteral("/login/email"));
        QCOMPARE(Routes::authorisationTelegram, QStringLiteral("/login/telegram"));
        QStringList rows;
        // Each row reads "path kind key transition"; "-" stands for an empty page key and the
        // transition is its integer value.
        for (const RouteDefinition &route : appRouteTable())
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(route.path, route.pageKind == PageKind::Custom ? QStringLiteral("custom") : QStringLiteral("standard"),
                             route.pageKey.isEmpty() ? QStringLiteral("-") : route.pageKey)
                        .arg(int(route.transition));
        QCOMPARE(rows, QStringList({
                           "/ standard - 0",
                           "/auth-loading standard - 0",
                           "/login custom - 1",
                           "/login/email standard - 0",
                           "/login/telegram standard - 0",
                           "/vpn custom vpn_screen 2",
                           "/profile custom profile_screen 2",
                           "/information custom information_screen 2",
                           "/region custom region_screen 2",
                       }));
        // Two calls must return the same router object.
        QCOMPARE(&appRouter(), &appRouter());
        QCOMPARE(appRouter().initialLocation(), QStringLiteral("/"));
    }

    void transitionsPerRoute_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("/") << "/" << int(PageTransitionKind::Standard) << 300 << 300;
        QTest::newRow("/login") << "/login" << int(PageTransitionKind::Fade) << 500 << 300;
        QTest::newRow("/login/email") << "/login/email" << int(PageTransitionKind::Standard) << 300 << 300;
        QTest::newRow("/vpn") << "/vpn" << int(PageTransitionKind::None) << 300 << 300;
        // The query must not affect matching: "/region?x=1" gets the "/region" transition.
        QTest::newRow("/region") << "/region?x=1" << int(PageTransitionKind::None) << 300 << 300;
        // A location with no route falls back to the standard transition.
        QTest::newRow("unknown") << "/nowhere" << int(PageTransitionKind::Standard) << 300 << 300;
    }

    void transitionsPerRoute()
    {
        QFETCH(QString, location);
        QFETCH(int, kind);
        QFETCH(int, in);
        QFETCH(int, out);
        // Production timings are set only around transitionFor and restored before any comparison,
        // so a failing QCOMPARE, which returns early, cannot leave them in force for later tests.
        UiTimings::setCurrent(UiTimings::production());
        Router router(appRouteTable());
        const PageTransition transition = router.transitionFor(location);
        UiTimings::setCurrent(test::shortUiTimings());
        QCOMPARE(int(transition.kind), kind);
        QCOMPARE(int(transition.in.count()), in);
        QCOMPARE(int(transition.out.count()), out);
    }

    void pagesAnimateAsTheirRouteSays()
    {
        RouterFixture f;
        // Waits out any transition of the initial page so the checks below start from rest.
        QTRY_VERIFY(!f.stack->isAnimating());

        // Tab pages appear at once.
        f.router.go(Routes::vpn);
        QWidget *vpn = f.router.currentPage();
        // Checked right after go with no event-loop spin: a page whose transition kind is None
        // must be in place at once.
        QVERIFY(!f.stack->isAnimating());
        QVERIFY(vpn->isVisible());
        QCOMPARE(vpn->pos(), QPoint(0, 0));
        QVERIFY(!vpn->graphicsEffect());

        // The sign-in choice fades in, in place.
        f.router.go(Routes::login);
        QWidget *login = f.router.currentPage();
        // The fade has just started: an opacity effect below full opacity, with the page already
        // at its final position.
        QVERIFY(f.stack->isAnimating());
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(login->graphicsEffect());
        QVERIFY(effect && effect->opacity() < 1.0);
        QCOMPARE(login->pos(), QPoint(0, 0));
        QTRY_VERIFY(!f.stack->isAnimating());
        // The effect is removed once the animation ends.
        QVERIFY(!login->graphicsEffect());

        // The standard transition fades and rises.
        f.router.push(Routes::authorisationTelegram);
        QWidget *telegram = f.router.currentPage();
        // The standard transition starts the page below its place with an effect, then brings it
        // up to the origin.
        QVERIFY(telegram->pos().y() > 0);
        QVERIFY(telegram->graphicsEffect());
        QTRY_VERIFY(!f.stack->isAnimating());
        QCOMPARE(telegram->pos(), QPoint(0, 0));
    }

    // The first page at launch has nothing to come in over: no fade-and-rise, and neither for the page
    // the guard of "/" sends the launch to.
    void firstPageAppearsAtOnce_data()
    {
        QTest::addColumn<bool>("guarded");
        QTest::newRow("initial location") << false;
        QTest::newRow("where the guard redirects") << true;
    }

    void firstPageAppearsAtOnce()
    {
        QFETCH(bool, guarded);
        test::TestWindow host;
        Router router {routesWithPages(), Routes::root};
        int asked = 0;
        bool stored = true;
        if (guarded)
            router.setRedirect(Routes::root, [&asked, &stored](QString location) { return guard(&asked, &stored, location); });
        auto *stack = new PageStack(&host.window);
        stack->resize(420, 730);
        stack->show();
        router.attach(stack);
        // QTRY because with the guard the first page only appears after its 5 ms timer.
        QTRY_VERIFY(router.currentPage());
        QCOMPARE(router.currentLocation(), guarded ? Routes::authLoading : Routes::root);
        QWidget *first = router.currentPage();
        QVERIFY(!stack->isAnimating());
        QCOMPARE(first->pos(), QPoint(0, 0));
        QVERIFY(!first->graphicsEffect());
        QVERIFY(first->isVisible());

        // Later pages of the same route still come in with their transition.
        router.push(Routes::authorisationTelegram);
        // Checked right after push, with no spin: later navigations animate from the start.
        QVERIFY(stack->isAnimating());
    }

    void navigationOperationsAndCoveredState()
    {
        RouterFixture f;
        QCOMPARE(f.router.stackLocations(), QStringList({"/"}));
        QVERIFY(!f.router.canPop());
        // With a single entry pop changes nothing, as canPop has just reported.
        f.router.pop(); // nothing to pop
        QCOMPARE(f.router.stackLocations(), QStringList({"/"}));

        f.router.go(Routes::vpn);
        QCOMPARE(f.router.stackLocations(), QStringList({"/vpn"}));
        QWidget *vpn = f.router.currentPage();
        QCOMPARE(vpn->objectName(), QStringLiteral("vpn_screen"));
        vpn->findChild<QLineEdit *>(QStringLiteral("field"))->setText(QStringLiteral("typed"));

        f.router.push(Routes::region);
        QVERIFY(f.router.canPop());
        // The covered page is hidden once the push settles, but it stays alive.
        QTRY_VERIFY(!vpn->isVisible()); // covered, kept
        // replace swaps only the top entry: "/region" becomes "/profile" above "/vpn".
        f.router.replace(Routes::profile);
        QCOMPARE(f.router.stackLocations(), QStringList({"/vpn", "/profile"}));
        f.router.pop();
        QCOMPARE(f.router.stackLocations(), QStringList({"/vpn"}));
        // pop brings back the same widget instance, with its typed text.
        QCOMPARE(f.router.currentPage(), vpn);
        QVERIFY(vpn->isVisible());
        QCOMPARE(vpn->findChild<QLineEdit *>(QStringLiteral("field"))->text(), QStringLiteral("typed"));

        // go replaces the whole stack.
        QPointer<QWidget> gone = vpn;
        f.router.push(Routes::information);
        // go clears both "/vpn" and "/information" and leaves only the new location.
        f.router.go(Routes::login);
        QCOMPARE(f.router.stackLocations(), QStringList({"/login"}));
        // QTRY gives the deletion time to happen after control returns to the event loop.
        QTRY_VERIFY(gone.isNull());
    }

    void unmatchedLocationsShowTheErrorPage_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("detail");
        // The query is dropped from the reported path.
        QTest::newRow("unknown") << "/nowhere?token=1" << "no routes for location: /nowhere";
        // A trailing slash is not normalised away.
        QTest::newRow("trailing slash") << "/vpn/" << "no routes for location: /vpn/";
        // Matching is case-sensitive.
        QTest::newRow("case") << "/VPN" << "no routes for location: /VPN";
        // The route exists but has no builder, which gives a different detail.
        QTest::newRow("no screen yet") << "/login/email" << "no screen for location: /login/email";
    }

    void unmatchedLocationsShowTheErrorPage()
    {
        QFETCH(QString, location);
        QFETCH(QString, detail);
        RouterFixture f;
        f.router.go(location);
        QWidget *page = f.router.currentPage();
        QCOMPARE(page->objectName(), QStringLiteral("RouterErrorPage"));
        QCOMPARE(test::labelText(page, "errorTitle"), QStringLiteral("Page Not Found"));
        QCOMPARE(test::labelText(page, "errorDetail"), detail);
    }

    void observerLeavesPathOnlyBreadcrumbs()
    {
        RouterFixture f;
        // Every location but one carries a query; the expected crumbs show paths only.
        f.router.go(QStringLiteral("/vpn?accessToken=SECRET"));
        f.router.push(QStringLiteral("/region?refreshToken=SECRET"));
        f.router.replace(Routes::profile);
        f.router.pop();
        f.router.push(QStringLiteral("/nowhere?code=SECRET"));
        QCOMPARE(f.crumbs(), QStringList({
                                 "didPush  -> /",
                                 "didReplace / -> /vpn",
                                 "didPush /vpn -> /region",
                                 "didReplace /region -> /profile",
                                 "didPop /profile -> /vpn",
                                 "didPush /vpn -> /nowhere",
                             }));
        for (const Breadcrumb &crumb : f.reporter->breadcrumbs) {
            QCOMPARE(crumb.type, QStringLiteral("navigation"));
            for (const QVariant &value : crumb.data)
                QVERIFY(!value.toString().contains(QLatin1String("SECRET")));
        }
    }

    void redirectIsAskedEachTimeTheRouteResolves()
    {
        RouterFixture f;
        int asked = 0;
        bool stored = true;
        // The guard is installed on "/" after attach, so only the later go calls run it.
        f.router.setRedirect(Routes::root, [&asked, &stored](QString location) { return guard(&asked, &stored, location); });
        f.router.go(Routes::root);
        QTRY_COMPARE(f.router.stackLocations(), QStringList({"/auth-loading"}));
        stored = false;
        // The guard runs again on each resolution instead of reusing its first answer; with the
        // flag cleared it returns "/" unchanged.
        f.router.go(Routes::root);
        QTRY_COMPARE(f.router.stackLocations(), QStringList({"/"}));
        QCOMPARE(asked, 2);
    }

    void appShowsTheRouterInTheWindow()
    {
        // Left unattached; the App attaches it to its own page stack, as the view check below
        // shows.
        Router router(appRouteTable());
        test::FakeCrashReporter reporter;
        AppOptions options;
        options.router = &router;
        options.urlOpener = std::make_shared<NoOpener>();
        options.crashReporter = &reporter;
        MainWindow window;
        auto *app = new App(options);
        app->applyLanguage({QStringLiteral("en")});
        runApp(window, app);
        QCOMPARE(window.windowTitle(), QStringLiteral("VovorUri"));
        QCOMPARE(router.view(), app->pageStack());
        // Without the account service in the registry the start screen cannot be built: the error page.
        QTRY_VERIFY(router.currentPage());
        QCOMPARE(router.currentPage()->objectName(), QStringLiteral("RouterErrorPage"));
        router.go(Routes::information);
        QCOMPARE(router.currentPage()->objectName(), QStringLiteral("information_screen"));
        // Two breadcrumbs: the initial location and the go to "/information".
        QCOMPARE(reporter.breadcrumbs.size(), 2);
        QCOMPARE(reporter.breadcrumbs.last().data.value(QStringLiteral("to")).toString(), QStringLiteral("/information"));
    }
};

QTEST_MAIN(TestRouter)
#include "tst_router.moc"
