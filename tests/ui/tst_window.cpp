/*
 * Checks the desktop window setup in two ways. A recording WindowManager logs each call
 * setupDesktop makes, so the first test can compare the exact order of calls and their arguments.
 * The second applies setupDesktop to a real MainWindow through QtWindowManager, starts the app,
 * and checks a fixed 420x730 size that offers minimize but not maximize.
 */
#include <QApplication>
#include <QTest>

#include "app/App.h"
#include "ui/WindowManager.h"
#include "support/TestAsync.h"

using namespace vu;

namespace {

// Records the order of the calls start-up makes.
class RecordingWindowManager : public WindowManager
{
public:
    // Entries are appended in call order, each with its arguments, so the test compares order and
    // values together.
    QStringList calls;
    QCoro::Task<void> ensureInitialized() override { return note(QStringLiteral("init")); }
    QCoro::Task<void> waitUntilReadyToShow() override { return note(QStringLiteral("ready")); }
    QCoro::Task<void> setSize(QSize s) override { return note(QStringLiteral("size %1x%2").arg(s.width()).arg(s.height())); }
    QCoro::Task<void> setMinimumSize(QSize s) override { return note(QStringLiteral("min %1x%2").arg(s.width()).arg(s.height())); }
    QCoro::Task<void> setMaximumSize(QSize s) override { return note(QStringLiteral("max %1x%2").arg(s.width()).arg(s.height())); }
    // Booleans are recorded as 0 or 1, as the expected list shows.
    QCoro::Task<void> setFullScreen(bool on) override { return note(QStringLiteral("fullscreen %1").arg(on)); }
    QCoro::Task<void> setMaximizable(bool on) override { return note(QStringLiteral("maximizable %1").arg(on)); }
    QCoro::Task<void> setResizable(bool on) override { return note(QStringLiteral("resizable %1").arg(on)); }
    QCoro::Task<void> setMinimizable(bool on) override { return note(QStringLiteral("minimizable %1").arg(on)); }

private:
    // Appends the entry and completes without any suspension point.
    QCoro::Task<void> note(QString call)
    {
        calls.append(call);
        co_return;
    }
};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settingsAppliedInOrder()
    {
        RecordingWindowManager manager;
        // Waits for the whole setup coroutine before reading the recorded calls.
        test::await(setupDesktop(manager));
        QCOMPARE(manager.calls,
                 QStringList({"init", "ready", "size 420x730", "min 420x730", "max 420x730", "fullscreen 0",
                              "maximizable 0", "resizable 0", "minimizable 1"}));
    }

    void realWindowIsFixedAndOnlyMinimizable()
    {
        MainWindow window;
        QtWindowManager manager(&window);
        test::await(setupDesktop(manager));
        runApp(window, new App);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("VovorUri"));
        QCOMPARE(window.size(), QSize(420, 730));
        QCOMPARE(window.minimumSize(), QSize(420, 730));
        QCOMPARE(window.maximumSize(), QSize(420, 730));
        QVERIFY(!window.isFullScreen());
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));

        // Asking for another size changes nothing.
        window.resize(800, 900);
        QCOMPARE(window.size(), QSize(420, 730));

        // Minimizing and restoring must also keep the fixed size.
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        window.showNormal();
        QTRY_VERIFY(!window.isMinimized());
        QCOMPARE(window.size(), QSize(420, 730));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
