/*
 * Runs a QCoro task to its end from plain code: a wrapper coroutine stores the task's value or
 * exception in the caller's locals and sets done, while the caller spins the event loop in waits
 * of at most 5 ms until then, and finally rethrows or returns the value.
 */
#pragma once

// Runs a coroutine to its end from a benchmark's plain code, spinning the event loop meanwhile.

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vu::bench {

template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> *v, std::exception_ptr *e, bool *d) -> QCoro::Task<void> {
        try {
            v->emplace(co_await t);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &value, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// Wraps the void task in one that yields 0, because the value is held in a std::optional<T>, which
// cannot hold void.
inline void awaitVoid(QCoro::Task<void> task)
{
    await([](QCoro::Task<void> t) -> QCoro::Task<int> {
        co_await t;
        co_return 0;
    }(std::move(task)));
}

} // namespace vu::bench
