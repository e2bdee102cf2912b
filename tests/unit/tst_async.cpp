/*
 * Tests the asynchronous helpers. launch runs a coroutine detached and hands any escaping error to
 * the handler set with ErrorSink::setHandler. describeError and errorText turn exceptions into
 * reports and text. withTimeout either passes a task's result or error through or throws
 * TimeoutException. Each test installs its own handler, and cleanup clears it. Short QCoro sleeps,
 * test::spin and QTRY_VERIFY_WITH_TIMEOUT keep the event loop turning until detached work is done.
 */
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"
#include "core/async/Timeout.h"
#include "core/errors/AppException.h"
#include "support/TestAsync.h"

using namespace std::chrono_literals;
using namespace vu;

namespace {

// Yields value once delay has passed, giving tasks that finish at a chosen time.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value)
{
    co_await QCoro::sleepFor(delay);
    co_return value;
}

} // namespace

// External linkage, so the frame has a name in the trace.
[[gnu::noinline]] void failDeepInside()
{
    // The throw sits in its own non-inlined function so that the captured stack has a frame the
    // test can find by name.
    throw AppException(QStringLiteral("handler broke"));
}

// The sleep comes first, so the exception escapes only after the coroutine has been suspended and
// resumed.
QCoro::Task<void> failingHandler()
{
    co_await QCoro::sleepFor(5ms);
    failDeepInside();
}

class TestAsync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sinks capture the test's locals, so an empty handler is installed after every test,
    // before those locals are gone.
    void cleanup() { ErrorSink::setHandler({}); }

    void errorOfDetachedCoroutineReachesSinkWithStack()
    {
        QList<CapturedError> received;
        bool queued = false;
        ErrorSink::setHandler([&](CapturedError error) -> QCoro::Task<void> {
            received.append(error);
            co_await QCoro::sleepFor(5ms); // the sink waits for the report to be queued
            queued = true;
        });

        launch(failingHandler());
        // queued is set only after the handler's own sleep, so the checks below run once the
        // handler has fully finished.
        QTRY_VERIFY_WITH_TIMEOUT(queued, 5000);

        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].type, QStringLiteral("Exception"));
        QCOMPARE(received[0].value, QStringLiteral("handler broke"));
        QCOMPARE(received[0].mechanism, QStringLiteral("coroutine"));
        // The stack is the one of the throw site, not of the sink.
        bool throwSiteSeen = false;
        for (const auto &frame : received[0].stackTrace.frames)
            throwSiteSeen |= frame.function.contains(QStringLiteral("failDeepInside"));
        QVERIFY2(throwSiteSeen, qPrintable(received[0].stackTrace.toString()));
    }

    void launchedTaskThatSucceedsReportsNothing()
    {
        int reports = 0;
        ErrorSink::setHandler([&](CapturedError) -> QCoro::Task<void> {
            ++reports;
            co_return;
        });
        launch(valueAfter(1ms, 3));
        // The 1 ms task has long finished within 30 ms of event processing, and a successful task
        // must report nothing.
        test::spin(30ms);
        QCOMPARE(reports, 0);
    }

    void describesForeignExceptions()
    {
        // An exception that is not an AppException is described by its standard type name and its
        // what() text.
        const auto captured = describeError(std::make_exception_ptr(std::out_of_range("index 7")),
                                            StackTrace::capture(), QStringLiteral("event"));
        QCOMPARE(captured.type, QStringLiteral("std::out_of_range"));
        QCOMPARE(captured.value, QStringLiteral("index 7"));
        QVERIFY(!captured.stackTrace.isEmpty());
    }

    void errorTextForms()
    {
        // An AppException is printed as "Exception: " followed by its message. A TimeoutException
        // carries the default message "Timeout" after its own type name.
        QCOMPARE(errorText(std::make_exception_ptr(AppException(QStringLiteral("Timeout")))),
                 QStringLiteral("Exception: Timeout"));
        QCOMPARE(errorText(std::make_exception_ptr(TimeoutException())),
                 QStringLiteral("TimeoutException: Timeout"));
    }

    void timeoutPassesResultThroughInTime()
    {
        QCOMPARE(test::await(withTimeout(valueAfter(5ms, 42), 500ms)), 42);
    }

    void timeoutRaisesAndDiscardsLateAnswer()
    {
        bool lateFinished = false;
        auto slow = [&]() -> QCoro::Task<int> {
            co_await QCoro::sleepFor(80ms);
            lateFinished = true;
            co_return 1;
        };
        try {
            // An 80 ms task under a 10 ms limit must raise TimeoutException with the given
            // message.
            test::await(withTimeout(slow(), 10ms, QStringLiteral("limit")));
            QFAIL("no time-out raised");
        } catch (const TimeoutException &e) {
            QCOMPARE(e.message(), QStringLiteral("limit"));
        }
        // The slow task was not cancelled; it finishes later and nothing breaks.
        QTRY_VERIFY_WITH_TIMEOUT(lateFinished, 2000);
    }

    void timeoutPassesErrorsOn()
    {
        auto broken = []() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(1ms);
            throw AppException(QStringLiteral("boom"));
        };
        // An error thrown within the limit reaches the caller as it is, not as a time-out.
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(withTimeout(broken(), 500ms)));
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
