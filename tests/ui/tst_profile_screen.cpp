// The profile screen: what the card shows for each state in both languages, its layout, the marquee of a
// long account label, the events its buttons send, and the way out after sign-out.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "UiTestKit.h"
#include "features/profile/presentation/ProfileScreen.h"
#include "features/profile/presentation/bloc/ProfileBloc.h"
#include "support/TestAsync.h"
#include "ui/ActionButton.h"
#include "ui/BottomNavBar.h"
#include "ui/DecorativeScaffold.h"
#include "ui/LoadingIndicators.h"
#include "ui/SvgIcon.h"
#include "ui/router/AppRouter.h"
#include "ui/router/PageStack.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// A container that shows the states the test gives it and records the events the screen sends.
class ScriptedBloc : public ProfileBloc
{
public:
    // Passes the first state to the base and registers one handler for the base event type, so
    // every event the screen adds ends in record and does no real work. The lambda copies the
    // shared list pointer, so the handler and this object hold the same list.
    explicit ScriptedBloc(std::shared_ptr<ProfileState> initial)
        : ProfileBloc(std::move(initial))
    {
        on<ProfileEvent>(std::function<QCoro::Task<void>(std::shared_ptr<ProfileEvent>, Emitter)>(
            [events = _events](
                std::shared_ptr<ProfileEvent> event, Emitter) { return record(events, std::move(event)); }));
    }
    using Bloc<ProfileEvent, ProfileState>::emitState;
    // Returns a copy of the recorded names, in the order the handler received the events.
    QStringList events() const { return *_events; }

private:
    // Names an event by trying its concrete types in turn with dynamic casts. An event of none of
    // the five listed types adds no name, so events() then shows nothing for it. It is static and
    // gets the list as an argument, so it does not depend on this object.
    static QCoro::Task<void> record(std::shared_ptr<QStringList> events, std::shared_ptr<ProfileEvent> event)
    {
        // A cast to the wrong type yields null, so each branch matches one kind of event and the
        // first match decides the name.
        if (std::dynamic_pointer_cast<ProfileLoadSubscriptionEvent>(event))
            events->append(QStringLiteral("Load"));
        else if (std::dynamic_pointer_cast<ProfileLogoutEvent>(event))
            events->append(QStringLiteral("Logout"));
        else if (std::dynamic_pointer_cast<ProfileLogoutFromAllDevicesEvent>(event))
            events->append(QStringLiteral("LogoutFromAllDevices"));
        else if (std::dynamic_pointer_cast<ProfileManageSubscriptionEvent>(event))
            events->append(QStringLiteral("Manage"));
        else if (std::dynamic_pointer_cast<ProfilePurchaseSubscriptionEvent>(event))
            events->append(QStringLiteral("Purchase"));
        // Needed so the function is a coroutine returning a Task even though it awaits nothing;
        // the task is done as soon as it runs.
        co_return;
    }

    // Shared so the handler lambda and events() read and write one list.
    std::shared_ptr<QStringList> _events = std::make_shared<QStringList>();
};

// The default email is the account label text that cardFollowsTheState expects for every row.
SubscriptionInfo info(const QString &name, const QString &formattedEndAt,
    const QString &email = QStringLiteral("anna@example.com"))
{
    SubscriptionInfo i;
    i.email = email;
    i.name = name;
    i.formattedEndAt = formattedEndAt;
    // endAt is given the same text as formattedEndAt, so the two never differ in these tests.
    i.endAt = formattedEndAt;
    return i;
}

// Maps a row name from the data tables to a state. The "active" info is reused by "cached" and
// "error over active", which is why those rows expect the same texts. An unknown name gives
// nullptr.
std::shared_ptr<ProfileState> stateNamed(const QString &name)
{
    const SubscriptionInfo active = info(QStringLiteral("Classic Pro"), QStringLiteral("01/01/2031"));
    // The bool is true in exactly the rows whose card shows ManageSubscriptionButton (active,
    // cached, error over active); the others expect PurchaseSubscriptionButton.
    if (name == QLatin1String("active"))
        return std::make_shared<ProfileLoaded>(active, true);
    // The plan name here is a message key and the expiry a single space; the table expects the
    // key's translated text for the plan and the space as it is.
    if (name == QLatin1String("not active"))
        return std::make_shared<ProfileLoaded>(
            info(QStringLiteral("noActiveSubsribtions"), QStringLiteral(" ")), false);
    if (name == QLatin1String("expired"))
        return std::make_shared<ProfileLoaded>(
            info(QStringLiteral("Classic"), QStringLiteral("07/03/2020")), false);
    // A loading state with "NaN" fields; the table expects "dots" for both value rows instead of
    // those texts.
    if (name == QLatin1String("nothing cached"))
        return std::make_shared<ProfileLoading>(info(QStringLiteral("NaN"), QStringLiteral("NaN")), false);
    if (name == QLatin1String("cached"))
        return std::make_shared<ProfileLoading>(active, true);
    // An error that wraps a loaded state; the card is expected to show the wrapped state's values.
    if (name == QLatin1String("error over active"))
        return std::make_shared<ProfileError>(std::make_shared<ProfileLoaded>(active, true));
    // Same "NaN" fields as "nothing cached", but as an error over a loaded state; the table
    // expects "NaN" shown literally, not dots.
    if (name == QLatin1String("failed load, nothing known"))
        return std::make_shared<ProfileError>(
            std::make_shared<ProfileLoaded>(info(QStringLiteral("NaN"), QStringLiteral("NaN")), false));
    return nullptr;
}

// The text of a value row: its label, or "dots" while loading.
QString valueOf(const QWidget *card, const char *name)
{
    // Looks the value widget up by object name; "<missing>" makes QCOMPARE print which row has no
    // widget.
    QWidget *value = card->findChild<QWidget *>(QString::fromLatin1(name));
    if (!value)
        return QStringLiteral("<missing>");
    // A loading widget stands in for the label, so it is reported by the fixed word the tables
    // use.
    if (qobject_cast<LoadingDots *>(value))
        return QStringLiteral("dots");
    return qobject_cast<QLabel *>(value)->text();
}

// How many pixels of `widget` as drawn are nearly black.
int darkPixels(QWidget *widget)
{
    // grab renders the widget and its children into a pixmap; the QImage gives per-pixel reads.
    const QImage drawn = widget->grab().toImage();
    int dark = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        // A pixel counts when its grey level is below 80; the bool adds 0 or 1. Black (grey 0)
        // counts, white (255) does not.
        for (int x = 0; x < drawn.width(); ++x)
            dark += qGray(drawn.pixel(x, y)) < 80;
    }
    // Zero means nothing near black was drawn, as when the label is drawn in white.
    return dark;
}

// Builds a ProfileScreen with a given first state inside a test window, at a fixed size the layout
// checks depend on.
struct Shown
{
    // Declared first, so it is destroyed after the other members; the screen is a child of its
    // window and goes with it.
    test::TestWindow host;
    ScriptedBloc *bloc;
    ProfileScreen *screen;

    explicit Shown(std::shared_ptr<ProfileState> state)
    {
        bloc = new ScriptedBloc(std::move(state));
        // The bloc is created here and handed to the screen; the test keeps a raw pointer to drive
        // its states.
        screen = new ProfileScreen(bloc, false, &host.window);
        screen->resize(420, 730);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    }
    // Clicks at the widget's centre through its window, so the press goes through normal hit
    // testing as a user tap does.
    void click(QWidget *widget) const
    {
        QVERIFY(widget);
        // Where the user sees it: a card that has just replaced another is laid out first.
        QTRY_VERIFY(widget->isVisible() && !widget->visibleRegion().isEmpty());
        // mouseClick on a QWindow takes window coordinates; a 100×40 widget at (40, 300) in the
        // window is clicked at (90, 320).
        const QPoint inWindow = widget->mapTo(widget->window(), widget->rect().center());
        QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, inWindow);
    }
};

} // namespace

class TestProfileScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once for the whole run, before any screen is built.
    void initTestCase() { test::prepareUi(); }
    // Each test starts in English; rows that need Russian switch afterwards.
    void init() { test::useLanguage(QStringLiteral("en")); }
    void cleanup() { test::spin(10ms); }

    // Each row names a language, a state from stateNamed and eight expected values in the order of
    // the column comment. The sixth is an object name rather than shown text.
    void cardFollowsTheState_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("state");
        // title | caption of the plan | plan | caption of the expiry | expiry | button | its label | sign-out
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("active, en") << "en"
                                    << "active"
                                    << QStringList { "Profile", "Subscription", "Classic Pro", "Expires on",
                                           "01/01/2031", "ManageSubscriptionButton", "Manage subscription",
                                           "Exit Account" };
        QTest::newRow("active, ru") << "ru"
                                    << "active"
                                    << QStringList { "Профиль", "Подписка", "Classic Pro", "Действует до",
                                           "01/01/2031", "ManageSubscriptionButton", "Управлять подпиской",
                                           "Выйти" };
        QTest::newRow("not active, en")
            << "en"
            << "not active"
            << QStringList { "Profile", "Subscription", "Not active", "Expires on", " ",
                   "PurchaseSubscriptionButton", "Purchase Subscription", "Exit Account" };
        QTest::newRow("not active, ru")
            << "ru"
            << "not active"
            << QStringList { "Профиль", "Подписка", "Неактивна", "Действует до", " ",
                   "PurchaseSubscriptionButton", "Приобрести подписку", "Выйти" };
        QTest::newRow("expired, en") << "en"
                                     << "expired"
                                     << QStringList { "Profile", "Subscription", "Classic", "Expires on",
                                            "07/03/2020", "PurchaseSubscriptionButton",
                                            "Purchase Subscription", "Exit Account" };
        // The only loading row without cached values, so both value rows expect dots while
        // captions and button are translated.
        QTest::newRow("nothing cached, ru")
            << "ru"
            << "nothing cached"
            << QStringList { "Профиль", "Подписка", "dots", "Действует до", "dots",
                   "PurchaseSubscriptionButton", "Приобрести подписку", "Выйти" };
        QTest::newRow("cached while loading, en")
            << "en"
            << "cached"
            << QStringList { "Profile", "Subscription", "Classic Pro", "Expires on", "01/01/2031",
                   "ManageSubscriptionButton", "Manage subscription", "Exit Account" };
        QTest::newRow("error shows the state it replaced, en")
            << "en"
            << "error over active"
            << QStringList { "Profile", "Subscription", "Classic Pro", "Expires on", "01/01/2031",
                   "ManageSubscriptionButton", "Manage subscription", "Exit Account" };
        // Despite the "NaN" fields the plan is shown as given, and the button is the purchase one
        // because the wrapped state's bool is false.
        QTest::newRow("failed load with nothing known: no dots, never 'Not active', en")
            << "en"
            << "failed load, nothing known"
            << QStringList { "Profile", "Subscription", "NaN", "Expires on", "NaN",
                   "PurchaseSubscriptionButton", "Purchase Subscription", "Exit Account" };
    }

    void cardFollowsTheState()
    {
        QFETCH(QString, language);
        QFETCH(QString, state);
        QFETCH(QStringList, texts);
        // Set before the screen is built, so every text the screen makes comes out in the row's
        // language.
        test::useLanguage(language);
        // Every state arrives through the container, after a first one of another kind.
        Shown s(stateNamed(QStringLiteral("nothing cached")));
        // The row's state is pushed directly, with no event, through the emitState the test class
        // exposes.
        s.bloc->emitState(stateNamed(state));
        SubscriptionCard *card = s.screen->card();
        QVERIFY(card);
        // The sixth entry is the expected button's object name; the other button must be absent,
        // so the card has only one of the two.
        const QString buttonName = texts[5];
        auto *button = card->findChild<ActionButton *>(buttonName);
        QVERIFY2(button, qPrintable(buttonName));
        const QString other = buttonName == QLatin1String("ManageSubscriptionButton")
            ? QStringLiteral("PurchaseSubscriptionButton")
            : QStringLiteral("ManageSubscriptionButton");
        QVERIFY(!card->findChild<ActionButton *>(other));
        // Collected in the table's column order, so one QCOMPARE reports the whole row; the button
        // label is the first QLabel inside it.
        const QStringList shown {
            test::labelText(s.screen, "ProfileTitle"),
            test::labelText(card, "SubscriptionCaption"),
            valueOf(card, "PlanName"),
            test::labelText(card, "ExpiresCaption"),
            valueOf(card, "ExpiryText"),
            buttonName,
            button->findChild<QLabel *>()->text(),
            test::labelText(s.screen->exitAccountButton(), "ButtonLabel"),
        };
        QCOMPARE(shown, texts);
        // Not in the table: every row uses info's default email.
        QCOMPARE(test::labelText(card, "AccountLabelText"), QStringLiteral("anna@example.com"));
        // The text is checked even though layoutAsDesigned finds this button hidden in the loading
        // state.
        QCOMPARE(s.screen->exitFromAllDevicesButton()->text(),
            language == QLatin1String("ru") ? QStringLiteral("Выйти со всех устройств")
                                            : QStringLiteral("Exit from all devices"));
    }

    void layoutAsDesigned()
    {
        Shown s(stateNamed(QStringLiteral("nothing cached")));
        // Tab "Profile" marked, no back bar.
        QVERIFY(s.screen->scaffold()->navBar());
        // Index 2 is the tab that the preceding comment calls "Profile".
        QCOMPARE(s.screen->scaffold()->navBar()->selectedIndex(), 2);
        QVERIFY(!s.screen->scaffold()->backBar());
        auto *title = s.screen->findChild<QLabel *>(QStringLiteral("ProfileTitle"));
        // The title is 25 px DemiBold.
        QCOMPARE(title->font().pixelSize(), 25);
        QCOMPARE(title->font().weight(), QFont::DemiBold);

        // Both loading marks are visible on the white card; the status dot is the accent green.
        SubscriptionCard *card = s.screen->card();
        // Two loading widgets, one each for the plan and the expiry rows, as the "nothing cached"
        // row of cardFollowsTheState expects.
        const auto dots = card->findChildren<LoadingDots *>();
        QCOMPARE(dots.size(), 2);
        for (LoadingDots *d : dots) {
            QVERIFY(d->isVisible());
            QCOMPARE(d->palette().color(QPalette::WindowText), QColor(Qt::black));
        }
        // QTRY_VERIFY retries until count() passes 1 or its timeout ends, so a count that never
        // grows fails the test.
        QTRY_VERIFY(dots.first()->count() > 1);

        // The card at the top, sign-out at the bottom; the hidden button neither shows, takes taps nor takes
        // room.
        QPushButton *hidden = s.screen->exitFromAllDevicesButton();
        // Both checks together: not shown and not clickable.
        QVERIFY(!hidden->isVisible());
        QVERIFY(!hidden->isEnabled());
        ActionButton *exit = s.screen->exitAccountButton();
        QVERIFY(exit->isNegative());
        QWidget *content = s.screen->scaffold()->content();
        // The button's bottom edge sits 20 px above the content's bottom: content 600 px high puts
        // it at 580.
        QCOMPARE(exit->mapTo(content, QPoint(0, exit->height())).y(), content->height() - 20);
        // The card's top lies in the upper third of the content.
        QVERIFY(card->mapTo(content, QPoint(0, 0)).y() < content->height() / 3);
        // 40 px narrower than the content in total: content 380 px wide gives a 340 px card.
        QCOMPARE(card->width(), content->width() - 40);
        auto *logout = exit->findChild<SvgIcon *>(QStringLiteral("ExitAccountIcon"));
        QCOMPARE(logout->path(), QStringLiteral(":/assets/icons/Logout.svg"));
        // The icon asks for 20×20.
        QCOMPARE(logout->sizeHint(), QSize(20, 20));
        QCOMPARE(test::labelText(exit, "ButtonLabel"), QStringLiteral("Exit Account"));
        auto *exitLabel = exit->findChild<QLabel *>(QStringLiteral("ButtonLabel"));
        QCOMPARE(exitLabel->font().pixelSize(), 20);
        // Drawn black on the outlined button (the theme's button text is white).
        QVERIFY(darkPixels(exitLabel) > 0);

        // Switching to "active" replaces the card, so the card and its button are looked up again.
        s.bloc->emitState(stateNamed(QStringLiteral("active")));
        auto *manage
            = s.screen->card()->findChild<ActionButton *>(QStringLiteral("ManageSubscriptionButton"));
        // The manage button has no arrow and a white 18×18 edit icon.
        QVERIFY(!manage->showsArrow());
        auto *edit = manage->findChild<SvgIcon *>(QStringLiteral("ManageSubscriptionIcon"));
        QCOMPARE(edit->sizeHint(), QSize(18, 18));
        QCOMPARE(edit->tint(), QColor(Qt::white));
    }

    void longAccountLabelRunsAsAMarquee()
    {
        const QString longLabel
            = QStringLiteral("a.very.long.account.label.for.the.profile.card@example.com");
        // The screen starts directly in a loaded state whose account label is too long for the
        // card.
        Shown s(std::make_shared<ProfileLoaded>(
            info(QStringLiteral("Classic"), QStringLiteral("01/01/2031"), longLabel), true));
        auto *label = s.screen->card()->findChild<AccountLabel *>();
        QVERIFY(label);
        // Polled rather than read once, until the label reports marquee mode or the timeout ends.
        QTRY_VERIFY(label->isMarquee());
        ScrollingTextAnimation *wipe = label->wipe();
        QCOMPARE(wipe->text(), longLabel);
        const int textWidth = wipe->fontMetrics().horizontalAdvance(longLabel);
        // The hint is the text's pixel width plus kTrailingSpace: a 500 px text gives 500 +
        // kTrailingSpace.
        QCOMPARE(wipe->sizeHint().width(), textWidth + ScrollingTextAnimation::kTrailingSpace);
        // The follower is a second copy carrying the same text.
        QCOMPARE(label->follower()->text(), longLabel);
        // Nothing is filled behind the marquee: it lies on the white card.
        for (QWidget *w : label->findChildren<QWidget *>())
            QVERIFY2(!w->autoFillBackground(), qPrintable(w->objectName()));
        // The copy rides on the right edge of the narrowing box, cycle after cycle.
        qreal lowest = 1.0;
        // The lambda runs on each retry, for up to 3000 ms. lowest keeps the smallest value seen
        // over all retries, so the dip below 0.5 and the alignment of the copy may come in
        // different polls.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                lowest = std::min(lowest, wipe->value());
                // The follower's x and the wipe's width must both equal the clip width in one
                // poll.
                return lowest < 0.5 && label->follower()->x() == wipe->clipWidth()
                    && wipe->width() == wipe->clipWidth();
            }(),
            3000);
        // The card keeps its width.
        QCOMPARE(s.screen->card()->width(), s.screen->scaffold()->content()->width() - 40);

        // A short label is plain text.
        s.bloc->emitState(std::make_shared<ProfileLoaded>(
            info(QStringLiteral("Classic"), QStringLiteral("01/01/2031")), true));
        // The new state gives a new account label, so it is found again rather than reusing the
        // old pointer.
        auto *shortLabel = s.screen->card()->findChild<AccountLabel *>();
        QVERIFY(!shortLabel->isMarquee());
        QCOMPARE(test::labelText(shortLabel, "AccountLabelText"), QStringLiteral("anna@example.com"));
    }

    // Clicks manage while active, switches to "not active", clicks purchase, then signs out; the
    // names must arrive in that order.
    void buttonsSendTheirEvents()
    {
        Shown s(stateNamed(QStringLiteral("active")));
        s.click(s.screen->card()->findChild<ActionButton *>(QStringLiteral("ManageSubscriptionButton")));
        s.bloc->emitState(stateNamed(QStringLiteral("not active")));
        s.click(s.screen->card()->findChild<ActionButton *>(QStringLiteral("PurchaseSubscriptionButton")));
        s.click(s.screen->exitAccountButton());
        // Retried until the three names are recorded or the timeout ends.
        QTRY_COMPARE(s.bloc->events(), QStringList({ "Manage", "Purchase", "Logout" }));
    }

    // After sign-out the stack is replaced by the sign-in choice, once, however many times it is reported.
    void signedOutLeavesForTheSignInChoiceOnce()
    {
        // A router with the application's route table, starting at the vpn route, drives a page
        // stack in a test window.
        test::TestWindow host;
        Router router(appRouteTable(), Routes::vpn);
        // Becomes null when the bloc is destroyed; the last check relies on that.
        QPointer<ScriptedBloc> bloc;
        // The vpn and login pages are plain widgets; the login one is named so it can be told
        // apart.
        router.setPageBuilder(Routes::vpn, [](const RouteMatch &) { return new QWidget; });
        router.setPageBuilder(Routes::login, [](const RouteMatch &) {
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("login_screen"));
            return page;
        });
        // Each profile page gets a new bloc in the "active" state, stored in the QPointer for the
        // test to drive.
        router.setPageBuilder(Routes::profile, [&bloc](const RouteMatch &) -> QWidget * {
            auto *scripted = new ScriptedBloc(stateNamed(QStringLiteral("active")));
            bloc = scripted;
            return new ProfileScreen(scripted, false);
        });
        auto *stack = new PageStack(&host.window);
        stack->resize(420, 730);
        stack->show();
        router.attach(stack);
        router.push(Routes::profile);
        QVERIFY(bloc);
        // Created after the push, so only navigations caused by the sign-out are counted.
        QSignalSpy navigations(&router, &Router::navigated);

        const SubscriptionInfo shown = info(QStringLiteral("Classic Pro"), QStringLiteral("01/01/2031"));
        // The same signed-out state is reported twice; the stack must be replaced only once.
        bloc->emitState(std::make_shared<ProfileLoggedOut>(shown, true));
        bloc->emitState(std::make_shared<ProfileLoggedOut>(shown, true));
        // The whole stack is now only the login route, with nothing left to go back to.
        QCOMPARE(router.stackLocations(), QStringList { Routes::login });
        // One navigation for the two reports.
        QCOMPARE(navigations.size(), 1);
        // The screen goes, and its container with it.
        QTRY_VERIFY(!bloc);
    }
};

QTEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
