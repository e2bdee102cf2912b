/*
 * Tests the application's error hooks. An exception thrown inside an event handler must reach the
 * ErrorSink while the event loop keeps running. Qt's own warnings must be printed and then
 * reported once to a crash reporter, including warnings raised on other threads. init routes all
 * message output into printed, and cleanup removes the hook, restores default output and clears
 * the sink handler so that no test leaks into the next.
 */
#include <QEvent>
#include <QLoggingCategory>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/ErrorHooks.h"
#include "core/async/ErrorSink.h"
#include "support/FakeCrashReporter.h"
#include "support/TestAsync.h"

using namespace vu;
using namespace std::chrono_literals;

// Messages in this category play the part of the application's own diagnostics, which the hook
// must print but never report.
Q_LOGGING_CATEGORY(lcOwn, "vovoruri.test")

namespace {

// Filled by recordingHandler and cleared in init; with the hook installed, every line must still
// arrive here.
QStringList printed;

// Stands in for Qt's default output, so the test sees what was printed.
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    printed.append(message);
}

class ThrowingReceiver : public QObject
{
protected:
    bool event(QEvent *event) override
    {
        // Only QEvent::User throws, so ordinary events still go through QObject::event.
        if (event->type() == QEvent::User)
            throw std::runtime_error("broken event handler");
        return QObject::event(event);
    }
};

} // namespace

class TestErrorHooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        printed.clear();
        qInstallMessageHandler(recordingHandler);
    }

    void cleanup()
    {
        removeQtMessageHook();
        qInstallMessageHandler(nullptr);
        ErrorSink::setHandler({});
    }

    void exceptionInEventHandlerReachesSinkAndLoopGoesOn()
    {
        QList<CapturedError> sunk;
        ErrorSink::setHandler([&](CapturedError error) -> QCoro::Task<void> {
            sunk.append(error);
            co_return;
        });
        ThrowingReceiver receiver;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        bool later = false;
        // A later timer that fires shows the loop survived the throwing handler and went on
        // dispatching.
        QTimer::singleShot(20ms, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(sunk.size(), 1);
        QCOMPARE(sunk[0].type, QStringLiteral("std::runtime_error"));
        QCOMPARE(sunk[0].value, QStringLiteral("broken event handler"));
        QCOMPARE(sunk[0].mechanism, QStringLiteral("event"));
        QVERIFY(!sunk[0].stackTrace.isEmpty());
    }

    void qtWarningsArePrintedThenReportedOnce()
    {
        test::FakeCrashReporter reporter;
        installQtMessageHook(&reporter);

        QObject object;
        // Qt complains about a connection to a signal that does not exist.
        QObject::connect(&object, "2noSuchSignal()", &object, "1deleteLater()");
        qCWarning(lcOwn) << "own diagnostics";
        qCDebug(lcOwn) << "own debug";

        // Qt explains the failed connection in one or more lines; ours follow.
        QVERIFY2(printed.size() >= 3, qPrintable(printed.join(QLatin1Char('|'))));
        QVERIFY2(printed[0].contains(QLatin1String("noSuchSignal")), qPrintable(printed[0]));
        QCOMPARE(printed.mid(printed.size() - 2), QStringList({"own diagnostics", "own debug"}));
        // Gives any report delivered through the event loop time to arrive before the count is
        // checked.
        test::spin(10ms);
        // Every line of Qt's is reported once, ours never.
        QCOMPARE(reporter.captured.size(), printed.size() - 2);
        QCOMPARE(reporter.captured[0].type, QStringLiteral("QtWarning"));
        QVERIFY(reporter.captured[0].value.contains(QLatin1String("noSuchSignal")));
        for (const auto &captured : reporter.captured)
            QVERIFY(!captured.value.contains(QLatin1String("own diagnostics")));
        QCOMPARE(reporter.captured[0].mechanism, QStringLiteral("qt"));
        QVERIFY(reporter.captured[0].handled);
    }

    void warningsFromOtherThreadsAreReportedOnTheUiThread()
    {
        test::FakeCrashReporter reporter;
        installQtMessageHook(&reporter);
        QThread *worker = QThread::create([] { qCritical("worker trouble"); });
        worker->start();
        // The worker has finished and been deleted before the check; QTRY_COMPARE spins the loop
        // until the report delivered on the UI thread arrives.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(reporter.captured.size(), 1);
        QCOMPARE(reporter.captured[0].type, QStringLiteral("QtCritical"));
        QCOMPARE(reporter.captured[0].value, QStringLiteral("worker trouble"));
    }
};

int main(int argc, char **argv)
{
    VovorUriApplication app(argc, argv);
    TestErrorHooks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_hooks.moc"
