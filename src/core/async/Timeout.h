#pragma once

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "core/errors/AppException.h"

namespace vu {

namespace detail {

template<typename T>
struct RaceState
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool settled = false;
    QPointer<QTimer> timer;

    void settle()
    {
        settled = true;
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        if (auto h = std::exchange(waiter, nullptr)) {
            // Resume from the event loop, never from inside the timer's or the task's own call stack.
            QTimer::singleShot(0, [h] { h.resume(); });
        }
    }

    // Holds a plain pointer: the awaiting frame keeps the state alive, and g++ 12 may destroy a
    // temporary awaiter twice, which must not touch a reference count.
    struct Awaiter
    {
        RaceState *state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept {}
    };
};

template<typename T>
QCoro::Task<void> runRace(QCoro::Task<T> running, std::shared_ptr<RaceState<T>> s)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await running;
            if (!s->settled) {
                s->value.emplace();
                s->settle();
            }
        } else {
            auto result = co_await running;
            if (!s->settled) {
                s->value.emplace(std::move(result));
                s->settle();
            }
        }
    } catch (...) {
        if (!s->settled) {
            s->error = std::current_exception();
            s->settle();
        }
    }
}

} // namespace detail

// Awaits `task` for at most `limit`. When the limit passes first, throws TimeoutException(message) and
// runs `giveUp`, which may end whatever the task waits for (a request on the wire); the task's late
// result, or the failure that ending it brings, is discarded.
template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           QString message = QStringLiteral("Timeout"), std::function<void()> giveUp = {})
{
    auto state = std::make_shared<detail::RaceState<T>>();
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    state->timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [weak = std::weak_ptr(state), message, giveUp] {
        if (auto s = weak.lock(); s && !s->settled) {
            s->error = std::make_exception_ptr(TimeoutException(message));
            s->settle();
            if (giveUp)
                giveUp();
        }
    });
    timer->start(limit);

    detail::runRace<T>(std::move(task), state);

    co_await typename detail::RaceState<T>::Awaiter {state.get()};
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

} // namespace vu
