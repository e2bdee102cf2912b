/*
 * Turns escaped exceptions into CapturedError records and routes them through one process-wide
 * handler. describeError sorts an exception pointer by rethrowing it. report logs the scrubbed
 * text, then awaits the installed handler if there is one. The handler lives in a function-local
 * static that only setHandler and report reach.
 */
#include "core/async/ErrorSink.h"

#include <QLoggingCategory>

#include <typeinfo>

#include "core/errors/AppException.h"
#include "core/platform/ReportScrubber.h"


Q_LOGGING_CATEGORY(lcErrors, "vovoruri.errors")

namespace vu {

namespace {

ErrorSink::Handler &handlerSlot()
{
    static ErrorSink::Handler handler;
    return handler;
}

QString typeNameOf(const std::type_info &info)
{
    // typeid of a polymorphic std::exception reference names the dynamic type, so a derived class
    // is reported under its own demangled name.
    return demangledName(info.name());
}

} // namespace

CapturedError describeError(std::exception_ptr error, StackTrace fallback, QString mechanism)
{
    CapturedError captured;
    captured.mechanism = std::move(mechanism);
    captured.stackTrace = std::move(fallback);
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        captured.type = e.typeName();
        captured.value = e.message();
        // An empty trace here keeps the caller's fallback capture instead.
        if (!e.stackTrace().isEmpty())
            captured.stackTrace = e.stackTrace();
    } catch (const std::exception &e) {
        captured.type = typeNameOf(typeid(e));
        captured.value = QString::fromUtf8(e.what());
    } catch (...) {
        captured.type = QStringLiteral("UnknownException");
        captured.value = QStringLiteral("an exception of an unknown type");
    }
    return captured;
}

void ErrorSink::setHandler(Handler handler)
{
    handlerSlot() = std::move(handler);
}

QCoro::Task<void> ErrorSink::report(std::exception_ptr error, QString mechanism)
{
    co_await report(describeError(error, StackTrace::capture(1), std::move(mechanism)));
}

QCoro::Task<void> ErrorSink::report(CapturedError error)
{
    // Error texts can carry links or tokens: the log gets the scrubbed form.
    qCCritical(lcErrors).noquote() << "Unhandled" << error.mechanism << "error:" << error.type << "-"
                                   << ReportScrubber::text(error.value);
    // Copied so the std::function stays alive while its task is suspended, even if setHandler
    // replaces the slot meanwhile.
    Handler handler = handlerSlot();
    if (!handler)
        co_return;
    try {
        co_await handler(std::move(error));
    } catch (...) {
        // The last road of errors must not produce new ones.
        qCCritical(lcErrors) << "The error handler failed itself";
    }
}

} // namespace vu
