#pragma once

#include <QString>

#include <memory>

#include "core/errors/AppException.h"

namespace vu {

// Coroutines of an object may resume after the object is gone: destroying a QCoro task does not cancel
// it. The one way this code base guards against that: the object holds a Lifetime; each of its
// coroutines takes a guard before its first co_await and checks it after every co_await, before it
// touches a member again.
//
//     const LifetimeGuard alive = _lifetime.guard();
//     QCoro::Task<Reply> asking = ...;
//     const Reply reply = co_await asking;
//     if (!alive)
//         co_return;                  // or alive.ensure(...) where the caller must hear of it
//
// A guard reports the owner gone once the Lifetime is destroyed, or ended earlier with end() (a state
// container that is closed before it is destroyed).
class LifetimeGuard
{
public:
    LifetimeGuard() = default;

    bool alive() const { return !_flag.expired(); }
    explicit operator bool() const { return alive(); }

    // Throws AppException(whatHasGone) when the owner has gone.
    void ensure(const QString &whatHasGone) const
    {
        if (!alive())
            throw AppException(whatHasGone);
    }

private:
    friend class Lifetime;
    explicit LifetimeGuard(std::weak_ptr<const void> flag)
        : _flag(std::move(flag))
    {
    }

    std::weak_ptr<const void> _flag;
};

class Lifetime
{
public:
    Lifetime() = default;
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    LifetimeGuard guard() const { return LifetimeGuard(_flag); }

    // From now on every guard, old or new, reports the owner gone.
    void end() { _flag.reset(); }
    bool ended() const { return !_flag; }

private:
    std::shared_ptr<const char> _flag = std::make_shared<const char>('\0');
};

} // namespace vu
