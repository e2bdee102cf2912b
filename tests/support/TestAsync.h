#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace vu::test {

// Spins the event loop until the task finishes and hands back its result or rethrows its error.
// A task still running after `guard` fails the wait instead of hanging the test run.
template<typename T>
T await(QCoro::Task<T> &&task, std::chrono::milliseconds guard = std::chrono::seconds(20))
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State
    {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
    };
    // Shared, so a task that outlives a failed wait still writes somewhere valid.
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                s->value.emplace();
            } else {
                s->value.emplace(co_await t);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);

    QDeadlineTimer deadline(guard);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    if (!state->done)
        throw std::runtime_error("task did not finish within the guard time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Spins the event loop for a while (lets queued work and short timers run).
inline void spin(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

} // namespace vu::test
