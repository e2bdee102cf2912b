#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/async/Lifetime.h"

namespace vu {

class ServiceLocator;

// The redirect of "/": a stored session with a refresh token goes to the start screen's forced variant
// ("/auth-loading"), anything else stays at "/".
//
// When the latest session check failed without an answer on the session (no connection, a time-out, a
// server error), the record stays stored, and the forced variant, which ends without a session, would send
// the user back here, and so on. The same holds for a session the account refused whose record could not
// be removed (the preferences write failed). So while the session is in doubt either way, the guard sends
// "/" to the forced variant at most once in the run; after that "/" stays the plain start screen, which
// offers sign-in.
class AuthenticationGuard
{
public:
    explicit AuthenticationGuard(ServiceLocator &registry);

    QCoro::Task<QString> handle();

private:
    ServiceLocator *_registry;
    bool _retriedAfterFailure = false;
    Lifetime _lifetime;
};

} // namespace vu
