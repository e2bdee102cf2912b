/*
 * Connects Qt's diagnostics and event dispatch to error reporting. messageHook prints every
 * message through the previous handler or in Qt's own format. It then turns Qt warnings, criticals
 * and fatals from categories outside the program's own into CapturedError records for the hooked
 * reporter, queuing the report to the application's thread when the message comes from another
 * thread. installQtMessageHook sets the shared state (previous handler and reporter) and
 * removeQtMessageHook clears it. VovorUriApplication::notify catches exceptions that escape event
 * delivery and sends them to the ErrorSink.
 */
#include "app/ErrorHooks.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <cstdio>

#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"

namespace vu {

namespace {

QtMessageHandler previousHandler = nullptr;
CrashReporter *hookReporter = nullptr;
// Per thread: a message logged while this thread is already reporting is printed but not reported
// again, which stops recursion without blocking other threads.
thread_local bool insideHook = false;

QString messageTypeName(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return QStringLiteral("QtWarning");
    case QtCriticalMsg:
        return QStringLiteral("QtCritical");
    case QtFatalMsg:
        return QStringLiteral("QtFatal");
    default:
        return QStringLiteral("QtMessage");
    }
}

void printDefault(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler) {
        previousHandler(type, context, message);
        return;
    }
    const QString formatted = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", formatted.toLocal8Bit().constData());
    std::fflush(stderr);
}

void messageHook(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    printDefault(type, context, message);

    // Debug and info messages, and every message while no reporter is hooked, are only printed.
    if (insideHook || !hookReporter || type == QtDebugMsg || type == QtInfoMsg)
        return;
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    if (category.startsWith(QLatin1String("vovoruri")))
        return;

    insideHook = true;
    CapturedError error;
    error.type = messageTypeName(type);
    // For example, category "qt.network" with message "x" gives "qt.network: x"; the default
    // category gives the message alone.
    error.value = category == QLatin1String("default") ? message : category + QLatin1String(": ") + message;
    error.stackTrace = StackTrace::capture(1);
    error.mechanism = QStringLiteral("qt");
    error.handled = true;
    auto report = [error = std::move(error)]() mutable {
        // The reporter is checked again when the lambda runs, because a queued call may run after
        // removeQtMessageHook has cleared it.
        if (hookReporter)
            launch(hookReporter->captureException(std::move(error)));
    };
    // Qt also reports from its own threads; all of our code runs on the UI thread.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(report), Qt::QueuedConnection);
    else
        report();
    insideHook = false;
}

} // namespace

VovorUriApplication::VovorUriApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool VovorUriApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        launch(ErrorSink::report(std::current_exception(), QStringLiteral("event")));
        // The exception is swallowed and the event counts as not handled.
        return false;
    }
}

void installQtMessageHook(CrashReporter *reporter)
{
    hookReporter = reporter;
    QtMessageHandler previous = qInstallMessageHandler(messageHook);
    // Without this check, a second install would store messageHook as its own previous handler,
    // and printDefault would call itself forever.
    if (previous != messageHook)
        previousHandler = previous;
}

void removeQtMessageHook()
{
    // Restores the handler found by the first install; a null value restores Qt's default handler.
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    hookReporter = nullptr;
}

} // namespace vu
