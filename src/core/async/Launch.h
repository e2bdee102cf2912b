#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

#include "core/async/ErrorSink.h"

namespace vu {

// Coroutine rule of this code base: a co_await expression holds no temporaries. g++ 12 destroys a
// temporary that lives across the suspension twice (an awaiter built in place, a QFuture returned by
// a call, a lambda turned into a std::function argument, ...). Build such things into named locals
// first; a Task returned straight from a call, with named or plain-value arguments, is fine.

// The one way to start asynchronous work without awaiting it. The task is already running (tasks
// are eager); whatever it throws reaches the error sink instead of being dropped silently.
template<typename T>
void launch(QCoro::Task<T> &&task)
{
    [](QCoro::Task<T> running) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_await ErrorSink::report(failure, QStringLiteral("coroutine"));
    }(std::move(task));
}

} // namespace vu
