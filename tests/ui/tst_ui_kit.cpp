/*
 * Checks the shared UI kit widgets with Qt Test: action and feature buttons, loading and
 * scrolling-text indicators, scroll-bar theming, the input field, the bottom navigation and back
 * bars with the router, the decorative scaffold, floating error dialogs and the feature-state
 * consumer. Each test builds real widgets, drives them with synthetic mouse and key events through
 * QTest, and then checks colours, geometry, text or the router's stack. Animations and queued work
 * are awaited with the QTRY macros or test::spin. The small FormBloc defined here records the
 * events it receives, which lets the feature-button and consumer tests see what was dispatched.
 * initTestCase prepares the UI once, init switches back to English before every test, and cleanup
 * lets the event loop run after every test.
 */
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "UiTestKit.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "ui/AppFeatureBlocConsumer.h"
#include "ui/ActionButton.h"
#include "ui/BottomNavBar.h"
#include "ui/DecorativeScaffold.h"
#include "ui/FeatureActionButton.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/LoadingIndicators.h"
#include "ui/SvgIcon.h"
#include "ui/UiKitInputField.h"
#include "support/TestAsync.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// Expected ActionButton fills: resting, pressed, and a feature button while it is loading. The
// tests compare them exactly with fillColor().
const QColor kBrandGreen = QColor::fromRgba(0xFF47A98E);
const QColor kPressedGreen = QColor::fromRgba(0xFF3B8E76);
const QColor kLoadingGreen = QColor::fromRgba(0xFF7FC0AD);

// The event sent by the feature button. Its text is taken from whatever the test's factory
// captured at click time, and the bloc appends it to received.
struct FormEvent : AppFeatureEvent
{
    explicit FormEvent(QString t)
        : text(std::move(t))
    {
    }
    QString text;
};
struct FailWith : FormEvent
{
    using FormEvent::FormEvent;
};
// Declares nothing of its own. The exception queue used by the consumer test (addException,
// exceptions) is inherited from AppFeatureState.
struct FormState : AppFeatureState
{
};

// A feature whose handler turns events into states with queued errors.
class FormBloc : public AppFeatureBloc<FormEvent, FormState>
{
protected:
    // Protected, so instances come from FormBloc::create<FormBloc>() as in the tests. Registering
    // the handler here routes every dispatched FormEvent to _onEvent.
    FormBloc()
        : AppFeatureBloc(std::make_shared<FormState>())
    {
        on<FormEvent>(&FormBloc::_onEvent);
    }

public:
    // Builds the send-button container that dispatches FormEvents to this bloc. The feature-button
    // test hands sendButton straight to the button after create.
    void initBlocButtons() override { sendButton = std::make_shared<ActionButtonBloc<FormEvent>>(dispatchTo<FormEvent>(this)); }

    // Public wrapper over emitState so a test can push any state, including the very same object
    // twice.
    void show(std::shared_ptr<FormState> state) { emitState(std::move(state)); }

    // Texts of handled events in arrival order. Handling is asynchronous, so tests wait for it
    // with QTRY_COMPARE.
    QStringList received;
    std::shared_ptr<ActionButtonBloc<FormEvent>> sendButton;

private:
    // Records the text and finishes without emitting a state. The feature button therefore stays
    // Loading until the test calls sendButton->reset().
    QCoro::Task<void> _onEvent(std::shared_ptr<FormEvent> event, Emitter emitter)
    {
        received << event->text;
        co_return;
    }
};

// Collects the visible FloatingErrorDialog descendants of the window. Hidden ones are skipped, so
// a dialog that has closed but still exists no longer counts. The order is findChildren order,
// which is why callers pick dialogs out by message instead of by position.
QList<FloatingErrorDialog *> openDialogs(const QWidget &window)
{
    QList<FloatingErrorDialog *> dialogs;
    for (auto *dialog : window.findChildren<FloatingErrorDialog *>()) {
        if (dialog->isVisible())
            dialogs << dialog;
    }
    return dialogs;
}

} // namespace

class TestUiKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all test functions.
    void initTestCase() { test::prepareUi(); }
    // Runs before each test function, so a test that switches to Russian cannot leak that language
    // into the next one.
    void init() { test::useLanguage(QStringLiteral("en")); }

    // Pins the production timings so a change to any of them shows up as a failure here.
    void productionDurations()
    {
        const UiTimings production = UiTimings::production();
        QCOMPARE(production.buttonColourChange, 150ms);
        QCOMPARE(production.errorDialogSlide, 200ms);
        QCOMPARE(production.loadingDotsStep, 100ms);
        QCOMPARE(production.scrollingTextCycle, 5000ms);
        QCOMPARE(production.loginFadeIn, 500ms);
        QCOMPARE(production.loginFadeOut, 300ms);
        QCOMPARE(production.tabTransition, 300ms);
    }

    void bundledAssetsLoad()
    {
        // The bundled fonts must be registered before their families appear in the font database.
        QVERIFY(AppFonts::ensureLoaded());
        const QStringList families = QFontDatabase::families();
        for (const char *family : {"Inter", "Unbounded", "Montserrat"})
            QVERIFY2(families.contains(QLatin1String(family)), family);
        // Rendering the icon with a red tint and reading the centre pixel proves the SVG loaded
        // and the tint was applied. A blank or missing icon would give a transparent pixel.
        const QImage info = renderSvg(QStringLiteral(":/assets/icons/info.svg"), {50, 50}, Qt::red).toImage();
        QCOMPARE(info.pixelColor(25, 25).red(), 255); // tinted, not blank
        for (const char *image : {"1.png", "3.png", "rocket.png", "codding_astronaut.png"})
            QVERIFY2(!QImage(QStringLiteral(":/assets/images/") + QLatin1String(image)).isNull(), image);
    }

    // A press darkens the fill, and a release inside the button restores it and fires the callback
    // once.
    void pressedColoursAndReleaseOutside()
    {
        test::TestWindow host;
        int taps = 0;
        auto *button = ActionButton::text([&] { ++taps; }, QStringLiteral("Go"), {}, &host.window);
        button->setGeometry(10, 10, 200, 50);
        button->show();
        QCOMPARE(button->fillColor(), kBrandGreen);

        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(button->fillColor(), kPressedGreen);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(button->fillColor(), kBrandGreen);
        QCOMPARE(taps, 1);

        // Held, then let go outside: back to the brand green and no tap.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(button->fillColor(), kPressedGreen);
        // The point (300, 200) lies outside the 200×50 button, so this release must cancel the
        // press. Hence taps stays at 1.
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(button->fillColor(), kBrandGreen);
        QCOMPARE(taps, 1);
    }

    // With a 60 ms colour change, the target colour switches at once on press while the drawn fill
    // is still on its way. QTRY_COMPARE then waits for the animation to reach it.
    void colourChangeIsAnimated()
    {
        UiTimings timings = test::shortUiTimings();
        timings.buttonColourChange = 60ms;
        UiTimings::setCurrent(timings);
        test::TestWindow host;
        auto *button = ActionButton::text([] {}, QStringLiteral("Go"), {}, &host.window);
        button->setGeometry(10, 10, 200, 50);
        button->show();
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(button->targetFillColor(), kPressedGreen);
        QVERIFY(button->fillColor() != kPressedGreen);
        QTRY_COMPARE(button->fillColor(), kPressedGreen);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(100, 25));
        // Restores the short timings so later tests don't inherit the 60 ms colour change.
        UiTimings::setCurrent(test::shortUiTimings());
    }

    // Outlined buttons stay transparent even when pressed, fixed-colour buttons keep their colour
    // when pressed, and negative buttons show no arrow.
    void outlinedAndFixedFills()
    {
        test::TestWindow host;
        auto *outlined = ActionButton::negativeText([] {}, QStringLiteral("Cancel"), &host.window);
        outlined->setGeometry(0, 0, 200, 50);
        QTest::mousePress(outlined, Qt::LeftButton, {}, QPoint(50, 25));
        // Alpha 0 means the outlined style draws no fill, pressed or not.
        QCOMPARE(outlined->fillColor().alpha(), 0);
        QTest::mouseRelease(outlined, Qt::LeftButton, {}, QPoint(50, 25));

        auto *fixed = ActionButton::basic(new QLabel(QStringLiteral("T")), [] {}, std::nullopt, QColor::fromRgba(0xFF3DABE5), &host.window);
        fixed->setGeometry(0, 60, 200, 50);
        QTest::mousePress(fixed, Qt::LeftButton, {}, QPoint(50, 25));
        // The press must not darken a button given an explicit colour.
        QCOMPARE(fixed->fillColor(), QColor::fromRgba(0xFF3DABE5));
        QTest::mouseRelease(fixed, Qt::LeftButton, {}, QPoint(50, 25));

        auto *negative = ActionButton::negative(new QLabel(QStringLiteral("N")), [] {}, &host.window);
        QVERIFY(negative->isNegative());
        QVERIFY(!negative->showsArrow());
    }

    void textButtonUsesItsStyleOnlyWithTheArrow()
    {
        const TextStyle red = AppTextStyles::inter(18, QFont::Bold, Qt::red);
        TextButtonOptions withArrow;
        withArrow.showArrow = true;
        withArrow.textStyle = red;
        // Created without a parent, so the unique_ptr owns the button and deletes it at scope end.
        std::unique_ptr<ActionButton> arrowed(ActionButton::text([] {}, QStringLiteral("A"), withArrow));
        auto *arrowedLabel = qobject_cast<QLabel *>(arrowed->child());
        QVERIFY(arrowed->showsArrow());
        QCOMPARE(arrowedLabel->font().pixelSize(), 18);
        QCOMPARE(arrowedLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(arrowed->arrow()->tint(), QColor(Qt::white));
        QCOMPARE(arrowed->arrow()->size(), QSize(10, 10));

        TextButtonOptions plain;
        plain.textStyle = red;
        // Same style but without the arrow: the checks below show the style is ignored and the
        // label falls back to 14 px white text that expands horizontally.
        std::unique_ptr<ActionButton> stretched(ActionButton::text([] {}, QStringLiteral("B"), plain));
        auto *plainLabel = qobject_cast<QLabel *>(stretched->child());
        QVERIFY(!stretched->showsArrow());
        QCOMPARE(plainLabel->font().pixelSize(), 14);
        QCOMPARE(plainLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
        QVERIFY(plainLabel->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
    }

    // Follows a feature button through Ready, Loading, Ready again after a reset, and Declined
    // after the feature closes, then checks it closes its container when deleted.
    void featureButtonFollowsItsContainer()
    {
        test::TestWindow host;
        auto feature = FormBloc::create<FormBloc>();
        QString input = QStringLiteral("a@b.c");
        // The factory captures input by reference, so each event is built from the value input
        // holds at click time. The later change to "second" would therefore show up if a loading
        // press still dispatched.
        auto *button = FeatureActionButton<FormEvent>::text(
            feature->sendButton, [&input] { return std::make_shared<FormEvent>(input); }, QStringLiteral("Get code"), &host.window);
        button->setGeometry(10, 10, 300, 50);
        button->show();
        QCOMPARE(button->look(), FeatureActionButtonBase::Look::Ready);
        QVERIFY(button->showsArrow());
        QCOMPARE(button->fillColor(), kBrandGreen);

        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(100, 25));
        // The dispatch and the resulting look change happen asynchronously, so both checks wait.
        QTRY_COMPARE(button->look(), FeatureActionButtonBase::Look::Loading);
        QTRY_COMPARE(feature->received, QStringList({"a@b.c"}));
        QCOMPARE(button->fillColor(), kLoadingGreen);
        QVERIFY(!button->showsArrow());
        // The indicator comes first, then the label.
        auto *indicator = button->findChild<ThreeBounceIndicator *>();
        QVERIFY(indicator);
        QCOMPARE(indicator->size(), QSize(24, 16));
        QTRY_VERIFY(indicator->isVisible());
        auto labels = button->child()->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QVERIFY(indicator->geometry().right() < labels.first()->geometry().left());
        // QRect::right() is left + width − 1, hence the −1. For example, an indicator at x 50 with
        // width 24 has right 73, and a label starting at 82 gives 82 − 73 − 1 = 8 px of gap.
        QCOMPARE(labels.first()->geometry().left() - indicator->geometry().right() - 1, 8);

        // Presses while loading dispatch nothing.
        input = QStringLiteral("second");
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(100, 25));
        // Gives any queued dispatch time to arrive, so the unchanged list really proves that
        // nothing was sent.
        test::spin(20ms);
        QCOMPARE(feature->received, QStringList({"a@b.c"}));

        // Resetting the container moves the button back to Ready with its arrow.
        feature->sendButton->reset();
        QTRY_COMPARE(button->look(), FeatureActionButtonBase::Look::Ready);
        QVERIFY(button->showsArrow());

        // A closed feature leaves the button declined: no content at all.
        feature->close();
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(100, 25));
        QTRY_COMPARE(button->look(), FeatureActionButtonBase::Look::Declined);
        QVERIFY(!button->child());
        QVERIFY(!button->showsArrow());

        // The button closes its container when it goes.
        auto container = feature->sendButton;
        // A copy of the shared container is kept above so it can be queried after the button is
        // gone.
        delete button;
        QVERIFY(container->isClosed());
    }

    // The dots start at one, advance on a timer with the configured step, and cycle from one to
    // eight.
    void loadingDotsCountToEightAndStartAgain()
    {
        auto dots = std::make_unique<LoadingDots>();
        QCOMPARE(dots->text(), QStringLiteral("."));
        QCOMPARE(dots->palette().color(QPalette::WindowText), QColor(Qt::white));
        auto *timer = dots->findChild<QTimer *>();
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), int(UiTimings::current().loadingDotsStep.count()));
        // The real timer moves it on...
        QTRY_VERIFY(dots->text() != QStringLiteral("."));
        // ...and each step adds one dot up to eight, then starts again at one.
        timer->stop();
        const int start = dots->count();
        for (int step = 1; step <= 9; ++step) {
            // Fires the stopped timer's timeout signal by name, so each step runs synchronously
            // and the text can be checked right after it.
            QMetaObject::invokeMethod(timer, "timeout");
            // The expected count is (start − 1 + step) mod 8, plus 1. With start 3, step 1 gives 4
            // and step 6 gives (2 + 6) mod 8 + 1 = 1. Nine steps are always enough to pass a wrap,
            // whatever the start.
            const int expected = (start - 1 + step) % 8 + 1;
            QCOMPARE(dots->text(), QString(expected, QLatin1Char('.')));
        }
    }

    void scrollingTextWipesToTheLeftAndRepeats()
    {
        test::TestWindow host;
        auto *text = new ScrollingTextAnimation(QStringLiteral("Connecting"), 150, &host.window);
        text->show();
        // 200 is the 150 px text width plus kTrailingSpace.
        QCOMPARE(text->sizeHint().width(), 200);
        qreal lowest = 1.0;
        bool wrapped = false;
        qreal previous = text->value();
        // The lambda is polled until it returns true or 3 s pass. Each poll records the lowest
        // value seen and treats a jump of more than 0.5 upward as the animation restarting from
        // near 0 to near 1. It succeeds only on a sample where a wrap has been seen and the
        // pinning rule holds.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qreal value = text->value();
                lowest = std::min(lowest, value);
                if (value > previous + 0.5)
                    wrapped = true;
                previous = value;
                // The block stays pinned to the right edge of the clip box.
                if (text->textLeft() + 150 + ScrollingTextAnimation::kTrailingSpace != text->clipWidth())
                    return false;
                return wrapped;
            }(),
            3000);
        // A lowest value under 0.5 shows the wipe really ran down before repeating.
        QVERIFY(lowest < 0.5);
    }

    // One row has text narrower than the 150 px width and one wider, so both ways of drawing are
    // covered.
    void scrollingTextIsDrawnFromTheBlocksLeftEdge_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("narrower than the width") << "Connecting";
        QTest::newRow("wider than the width") << "Pinging international resources";
    }

    // What is drawn at values 1, 0.5 and 0: the text from the left edge of a block of width + 50, that
    // block pinned to the right edge of the shrinking clip box.
    void scrollingTextIsDrawnFromTheBlocksLeftEdge()
    {
        QFETCH(QString, text);
        constexpr int kWidth = 150;
        constexpr int kBlock = kWidth + ScrollingTextAnimation::kTrailingSpace;
        test::TestWindow host;
        auto *control = new ScrollingTextAnimation(text, kWidth, &host.window);
        control->resize(control->sizeHint());
        control->show();
        const int textWidth = control->fontMetrics().horizontalAdvance(text);
        // Guards the data rows: with the current font, the short text must fit in 150 px and the
        // long one must not.
        QCOMPARE(textWidth > kWidth, QTest::currentDataTag() == QByteArray("wider than the width"));

        // Ink per column of the control, and of the text drawn at the left edge of one block.
        const auto inkColumns = [](const QImage &image) {
            QList<int> columns(image.width(), 0);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    columns[x] += qAlpha(image.pixel(x, y));
            return columns;
        };
        // Renders the control and its children into a transparent image and returns its ink per
        // column.
        const auto drawn = [&] {
            QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            control->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return inkColumns(image);
        };
        // The reference drawing: the same text in the same font, left-aligned in a block kBlock
        // wide at x 0.
        QImage alone(control->size(), QImage::Format_ARGB32_Premultiplied);
        alone.fill(Qt::transparent);
        {
            QPainter painter(&alone);
            painter.setFont(control->font());
            painter.setPen(Qt::black);
            painter.drawText(QRect(0, 0, kBlock, alone.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        const QList<int> whole = inkColumns(alone);
        const auto firstInk = [](const QList<int> &columns) {
            for (qsizetype x = 0; x < columns.size(); ++x)
                if (columns[x] > 0)
                    return int(x);
            return -1;
        };
        QVERIFY(firstInk(whole) >= 0 && firstInk(whole) < 4); // the glyphs' own side bearing

        auto *animation = control->findChild<QVariantAnimation *>();
        QVERIFY(animation);
        // Paused with a single loop, so setCurrentTime alone sets the value. duration() is then
        // the end of that one loop and yields value 0 rather than wrapping to a new loop.
        animation->pause();
        animation->setLoopCount(1);

        animation->setCurrentTime(0);
        QCOMPARE(control->value(), 1.0);
        QCOMPARE(drawn(), whole); // neither shifted right nor cut at its start

        animation->setCurrentTime(animation->duration() / 2);
        QCOMPARE(control->value(), 0.5);
        const QList<int> half = drawn();
        // At 0.5 the clip box is half a block wide and the block is pinned to its right edge, so
        // it is shifted left by kBlock / 2 (100 px). For example, column 10 must match reference
        // column 110, and every column from 100 on must be empty. whole.value returns 0 for
        // columns past the end.
        for (int x = 0; x < half.size(); ++x)
            QCOMPARE(half[x], x < kBlock / 2 ? whole.value(x + kBlock / 2) : 0);

        animation->setCurrentTime(animation->duration());
        QCOMPARE(control->value(), 0.0);
        // At 0 the clip box has no width, so nothing at all is drawn.
        QCOMPARE(drawn(), QList<int>(control->width(), 0));
    }

    // One rule of the theme for every scrolling screen: it scrolls, and no scroll bar is drawn.
    void themeHidesEveryScrollBar()
    {
        test::TestWindow host;
        // A tall scroll area and a 200-row list, both inside the themed test window, so both kinds
        // of scrolling widget are checked.
        auto *layout = new QVBoxLayout(&host.window);
        auto *area = new QScrollArea;
        auto *tall = new QWidget;
        tall->setFixedSize(800, 3000);
        area->setWidget(tall);
        auto *list = new QListWidget;
        for (int i = 0; i < 200; ++i)
            list->addItem(QStringLiteral("Region %1").arg(i));
        layout->addWidget(area);
        layout->addWidget(list);
        // Scroll-bar ranges and visibility are settled only after the window is shown and laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        for (QAbstractScrollArea *scrolling : {static_cast<QAbstractScrollArea *>(area), static_cast<QAbstractScrollArea *>(list)}) {
            QVERIFY(!scrolling->verticalScrollBar()->isVisible());
            QVERIFY(!scrolling->horizontalScrollBar()->isVisible());
            // Content taller than the viewport gives a range above zero, so the widget still
            // scrolls even though no bar is shown.
            QVERIFY(scrolling->verticalScrollBar()->maximum() > 0); // still scrolls
        }
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        // Scrolling to the end moves the inner widget up by exactly the scroll range.
        QCOMPARE(tall->y(), -area->verticalScrollBar()->maximum());
    }

    void inputFieldShowsClearText()
    {
        // The hint passed to the constructor comes back as hintText. Plain echo means typed text
        // is shown as it is.
        UiKitInputField field(QStringLiteral("Enter your E-mail"));
        QCOMPARE(field.hintText(), QStringLiteral("Enter your E-mail"));
        QCOMPARE(field.echoMode(), QLineEdit::Normal);
        QCOMPARE(field.font().pixelSize(), 16);
        QCOMPARE(field.font().weight(), QFont::DemiBold);
        QTest::keyClicks(&field, QStringLiteral("me@example.com"));
        QCOMPARE(field.text(), QStringLiteral("me@example.com"));
    }

    void navBarLabelsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("en") << "en" << QStringList({"VPN", "Region", "Profile", "Information"});
        QTest::newRow("ru") << "ru" << QStringList({"VPN", "Регион", "Профиль", "Информация"});
    }

    // BottomNavBar(2) marks the third item as selected. Only that item is white, and the rest use
    // the brand green.
    void navBarLabelsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, labels);
        test::useLanguage(language);
        BottomNavBar bar(2);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(bar.item(i)->label(), labels[i]);
            QCOMPARE(bar.item(i)->isSelected(), i == 2);
            QCOMPARE(bar.item(i)->icon()->tint(), i == 2 ? QColor(Qt::white) : kBrandGreen);
        }
    }

    void navBarTabsPushReplaceAndPop()
    {
        // Every tab route shows a scaffold with its tab selected.
        QList<RouteDefinition> routes;
        const QStringList tabs = {Routes::vpn, Routes::region, Routes::profile, Routes::information};
        for (int i = 0; i < tabs.size(); ++i) {
            RouteDefinition route;
            route.path = tabs[i];
            route.transition = PageTransitionKind::None;
            // Each route's builder captures its own tab index i, so the page it builds shows that
            // tab as selected. As the back-bar test shows, passing true and -1 instead gives a
            // scaffold with a back bar and no nav bar.
            route.builder = [i](const RouteMatch &) -> QWidget * { return new DecorativeScaffold(nullptr, nullptr, false, i); };
            routes << route;
        }
        // The router starts on the VPN tab, so /vpn is the root of the stack.
        Router router(routes, Routes::vpn);
        test::TestWindow host;
        auto *stack = new PageStack(&host.window);
        stack->resize(420, 730);
        stack->show();
        router.attach(stack);

        // The bar is looked up on the current page each time, because every navigation builds a
        // new page with its own bar.
        auto tap = [&](int index) {
            auto *bar = router.currentPage()->findChild<BottomNavBar *>();
            QVERIFY(bar);
            QTest::mouseClick(bar->item(index), Qt::LeftButton);
        };
        // From the VPN root, another tab is pushed. From a non-root tab, another tab replaces the
        // top. Tapping the VPN tab pops back to the root.
        tap(1);
        QCOMPARE(router.stackLocations(), QStringList({"/vpn", "/region"}));
        tap(2);
        QCOMPARE(router.stackLocations(), QStringList({"/vpn", "/profile"}));
        tap(2); // the selected tab: nothing
        QCOMPARE(router.stackLocations(), QStringList({"/vpn", "/profile"}));
        tap(0);
        QCOMPARE(router.stackLocations(), QStringList({"/vpn"}));
        tap(0); // already on the VPN tab: nothing
        QCOMPARE(router.stackLocations(), QStringList({"/vpn"}));
        tap(3);
        QCOMPARE(router.stackLocations(), QStringList({"/vpn", "/information"}));
    }

    void backBarPopsAndIsTranslated()
    {
        // Both routes build a scaffold with a back bar and no nav bar.
        QList<RouteDefinition> routes;
        for (const QString &path : {QStringLiteral("/a"), QStringLiteral("/b")}) {
            RouteDefinition route;
            route.path = path;
            route.builder = [](const RouteMatch &) -> QWidget * { return new DecorativeScaffold(nullptr, nullptr, true, -1); };
            routes << route;
        }
        // The language is switched before the router builds any page, so the back label is created
        // translated.
        test::useLanguage(QStringLiteral("ru"));
        Router router(routes, QStringLiteral("/a"));
        test::TestWindow host;
        auto *stack = new PageStack(&host.window);
        stack->resize(420, 730);
        stack->show();
        router.attach(stack);
        router.push(QStringLiteral("/b"));
        auto *scaffold = qobject_cast<DecorativeScaffold *>(router.currentPage());
        QVERIFY(scaffold && !scaffold->navBar());
        QCOMPARE(test::labelText(scaffold, "BackLabel"), QStringLiteral("Назад"));
        // The back button is found by object name, and a click on it pops /b off the stack.
        QTest::mouseClick(scaffold->findChild<QWidget *>(QStringLiteral("BackButton")), Qt::LeftButton);
        QCOMPARE(router.stackLocations(), QStringList({"/a"}));
    }

    void scaffoldBackgroundFillsTheWindowBehindTheContent()
    {
        test::TestWindow host;
        auto *background = new QWidget;
        auto *content = new QLabel(QStringLiteral("content"));
        // The third and fourth arguments give a scaffold with a nav bar and no back bar, as the
        // navBar check below confirms.
        auto *scaffold = new DecorativeScaffold(background, content, false, 0, &host.window);
        scaffold->resize(420, 730);
        scaffold->show();
        // The background is stretched over the whole 420×730 scaffold, not just the content area.
        QCOMPARE(background->geometry(), QRect(0, 0, 420, 730));
        // Qt paints later siblings on top, so the background must come earlier in the children
        // list than the content to stay behind it.
        QVERIFY(scaffold->children().indexOf(background) < scaffold->children().indexOf(content));
        QVERIFY(scaffold->navBar());
        // 729 is the last row of the 730 px scaffold, so the nav bar sits flush with the bottom.
        QCOMPARE(scaffold->navBar()->geometry().bottom(), 729);
    }

    void errorDialogTranslatesKeysAndKeepsTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("close");
        QTest::newRow("en") << "en" << "VPN connection error" << "Close";
        // The title comes from the "vpnError" key in each language. The message is shown as given,
        // untranslated.
        QTest::newRow("ru") << "ru" << "Ошибка подключения к ВПН" << "Закрыть";
    }

    void errorDialogTranslatesKeysAndKeepsTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, close);
        test::useLanguage(language);
        test::TestWindow host;
        bool finished = false;
        // The window and flag are passed as arguments rather than captured. A coroutine frame
        // copies its parameters but only refers to a lambda's captures, and this lambda object is
        // a temporary. finished is set only once the awaited dialog has been closed.
        launch([](QWidget *window, bool *done) -> QCoro::Task<void> {
            co_await showFloatingErrorDialog(window, QStringLiteral("vpnError"), QStringLiteral("Exception: boom"));
            *done = true;
        }(&host.window, &finished));

        // The dialog is already visible when launch returns, so it can be inspected at once.
        const auto dialogs = openDialogs(host.window);
        QCOMPARE(dialogs.size(), 1);
        FloatingErrorDialog *dialog = dialogs.first();
        QCOMPARE(dialog->title(), title);
        QCOMPARE(dialog->message(), QStringLiteral("Exception: boom"));
        QCOMPARE(qobject_cast<QLabel *>(dialog->closeButton()->child())->text(), close);
        QVERIFY(!dialog->closeButton()->showsArrow());
        // The card has a fixed width of 360 px.
        QCOMPARE(dialog->card()->width(), 360);

        // It slides from one card height above to the centre.
        QVERIFY(dialog->isSliding());
        // The card starts above its resting position and slides down to it.
        QVERIFY(dialog->card()->y() < dialog->restingPosition().y());
        QTRY_VERIFY(!dialog->isSliding());
        QCOMPARE(dialog->card()->pos(), dialog->restingPosition());
        // At rest, the card is centred vertically in the 420×730 window area.
        QCOMPARE(dialog->card()->geometry().center().y(), QRect(0, 0, 420, 730).center().y());

        // A click on the barrier closes nothing.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        test::spin(10ms);
        QCOMPARE(openDialogs(host.window).size(), 1);
        QVERIFY(!finished);

        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        // Closing through the button lets the awaiting coroutine resume, which sets finished.
        QTRY_VERIFY(finished);
        QVERIFY(openDialogs(host.window).isEmpty());
    }

    // Tab and Space never reach the screen behind the dialog, nor typing: only its own button takes keys.
    void errorDialogHoldsTheKeyboard()
    {
        test::TestWindow host;
        int pressedBehind = 0;
        auto *behind = ActionButton::text([&pressedBehind] { ++pressedBehind; }, QStringLiteral("Behind"), {}, &host.window);
        behind->setGeometry(10, 10, 200, 50);
        auto *field = new QLineEdit(&host.window);
        field->setGeometry(10, 80, 200, 30);
        behind->show();
        field->show();
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        // Focus starts on a button behind the dialog, so the dialog must pull the focus into
        // itself when it opens.
        behind->setFocus();

        launch(showFloatingErrorDialog(&host.window, QStringLiteral("vpnError"), QStringLiteral("boom")));
        FloatingErrorDialog *dialog = openDialogs(host.window).value(0);
        QVERIFY(dialog);
        const auto focusInDialog = [&] { return dialog->isAncestorOf(host.window.focusWidget()); };
        QVERIFY(focusInDialog());
        // Four Tabs and a Backtab: focus may move between the dialog's own widgets but must never
        // leave the dialog.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Tab}) {
            QTest::keyClick(host.window.focusWidget(), key);
            QVERIFY2(focusInDialog(), qPrintable(host.window.focusWidget()->objectName()));
        }

        // A widget behind that takes the focus by itself still gets no key, and the focus comes back.
        behind->setFocus();
        QTest::keyClick(behind, Qt::Key_Space);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("typed"));
        QCOMPARE(pressedBehind, 0);
        QCOMPARE(field->text(), QString());
        // Focus returns to the dialog asynchronously, so the check waits for it.
        QTRY_VERIFY(focusInDialog());

        // Space presses the dialog's own button; then the screen has the keyboard again.
        QTest::keyClick(host.window.focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(openDialogs(host.window).isEmpty());
        QCOMPARE(pressedBehind, 0);
        QTest::keyClick(behind, Qt::Key_Space);
        // Once the dialog is gone, Space reaches the button behind again.
        QCOMPARE(pressedBehind, 1);
    }

    void twoErrorsStackTwoDialogs()
    {
        test::TestWindow host;
        // Two dialogs are launched back to back without waiting; each stays open until closed.
        launch(showFloatingErrorDialog(&host.window, QStringLiteral("vpnError"), QStringLiteral("first")));
        launch(showFloatingErrorDialog(&host.window, QStringLiteral("authorizationError"), QStringLiteral("second")));
        auto dialogs = openDialogs(host.window);
        QCOMPARE(dialogs.size(), 2);
        // The newer one is on top.
        const QList<QObject *> order = host.window.children();
        // findChildren gives no fixed order, so the two dialogs are told apart by their message.
        auto *first = dialogs[0]->message() == QLatin1String("first") ? dialogs[0] : dialogs[1];
        auto *second = first == dialogs[0] ? dialogs[1] : dialogs[0];
        // The later child of the window is stacked above the earlier one.
        QVERIFY(order.indexOf(first) < order.indexOf(second));
        QTest::mouseClick(second->closeButton(), Qt::LeftButton);
        // Closing the top dialog leaves only the first one open.
        QTRY_COMPARE(openDialogs(host.window), QList<FloatingErrorDialog *>({first}));
        QTest::mouseClick(first->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(openDialogs(host.window).isEmpty());
    }

    void consumerShowsOnlyTheFirstErrorOnce()
    {
        test::TestWindow host;
        const auto owned = FormBloc::create<FormBloc>();
        FormBloc &bloc = *owned;
        QList<std::shared_ptr<FormState>> built;
        QList<std::shared_ptr<FormState>> heard;
        AppFeatureBlocConsumer<FormBloc> consumer(
            &host.window, &bloc, [&](const auto &state) { built << state; }, [&](const auto &state) { heard << state; });
        QCOMPARE(built.size(), 1); // the current state, at once
        QVERIFY(heard.isEmpty());

        auto state = std::make_shared<FormState>();
        state->addException({QStringLiteral("vpnError"), QStringLiteral("Exception: first")});
        state->addException({QStringLiteral("authorizationError"), QStringLiteral("second")});
        // One state carries two queued exceptions. Only the first may open a dialog.
        bloc.show(state);

        auto dialogs = openDialogs(host.window);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->title(), QStringLiteral("VPN connection error"));
        QCOMPARE(dialogs.first()->message(), QStringLiteral("Exception: first"));
        // The shown exception is taken off the state's queue, and the second one stays queued
        // without a dialog.
        QCOMPARE(state->exceptions().size(), 1); // the second stays unshown
        QCOMPARE(heard.size(), 1);
        QCOMPARE(built.size(), 2);

        // The same object again is ignored; a new state without errors opens nothing.
        bloc.show(state);
        bloc.show(std::make_shared<FormState>());
        QCOMPARE(openDialogs(host.window).size(), 1);
        QCOMPARE(heard.size(), 2);
        QCOMPARE(built.size(), 3);
        // Closes the remaining dialog and spins so its awaiting code finishes before the next
        // test.
        QTest::mouseClick(openDialogs(host.window).first()->closeButton(), Qt::LeftButton);
        test::spin(20ms);
    }

    void cleanup()
    {
        // Lets closed dialogs release whoever waits on them.
        test::spin(10ms);
    }
};

// QTEST_MAIN creates the application and runs the private slots as test functions. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestUiKit)
#include "tst_ui_kit.moc"
