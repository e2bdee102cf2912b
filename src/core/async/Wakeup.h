#pragma once

#include <QTimer>

#include <coroutine>
#include <utility>

namespace vu {

// A coroutine parks on this until a callback wakes it; the wake-up runs from the event loop, never inside
// the waker's own stack. g++ 12 copies an awaited object (and may destroy a temporary one twice), so the
// coroutine awaits an Awaiter that only points here.
struct Wakeup
{
    std::coroutine_handle<> waiter;
    bool woken = false;

    void wake()
    {
        woken = true;
        if (auto h = std::exchange(waiter, nullptr))
            QTimer::singleShot(0, [h] { h.resume(); });
    }

    class Awaiter
    {
    public:
        explicit Awaiter(Wakeup *wakeup)
            : _wakeup(wakeup)
        {
        }
        bool await_ready() const noexcept { return _wakeup->woken; }
        void await_suspend(std::coroutine_handle<> h) noexcept { _wakeup->waiter = h; }
        void await_resume() const noexcept {}

    private:
        Wakeup *_wakeup;
    };
};

} // namespace vu
