#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

#include "core/errors/StackTrace.h"

namespace vu {

// An error on its way to crash reporting: what it was, its text, and where it came from.
struct CapturedError
{
    QString type;
    QString value;
    StackTrace stackTrace;
    QString mechanism; // how it escaped: "coroutine", "event", "qt", "terminate", "signal", "startup"
    bool handled = false;
};

// Describes an exception. Our own errors carry the stack of the place that raised them;
// for anything else `fallback` is used.
CapturedError describeError(std::exception_ptr error, StackTrace fallback, QString mechanism);

// The process-wide road of every error that escapes: a detached coroutine, a Qt event handler or the
// start-up chain. Until a handler is installed errors only reach the developer log.
class ErrorSink
{
public:
    using Handler = std::function<QCoro::Task<void>(CapturedError)>;

    static void setHandler(Handler handler);

    // Hands the error to the handler and completes when the handler has taken it (queued for sending).
    // Never throws.
    static QCoro::Task<void> report(std::exception_ptr error, QString mechanism);
    static QCoro::Task<void> report(CapturedError error);
};

} // namespace vu
