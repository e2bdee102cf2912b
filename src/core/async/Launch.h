#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

#include "core/async/ErrorSink.h"

namespace vu {

// Coroutine rule of this code base: never co_await a brace-initialised aggregate temporary
// (`co_await Awaiter{...}`). g++ 12 destroys such a temporary twice; name it or build it through a
// function or constructor instead.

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
