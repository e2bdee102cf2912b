#include "features/first_launch/presentation/AuthenticationGuard.h"

#include <QLoggingCategory>

#include "account/VovorUriService.h"
#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"
#include "core/locator/ServiceLocator.h"
#include "ui/router/Routes.h"

Q_LOGGING_CATEGORY(lcGuard, "vovoruri.router.guard")

namespace vu {

AuthenticationGuard::AuthenticationGuard(ServiceLocator &registry)
    : _registry(&registry)
{
}

QCoro::Task<QString> AuthenticationGuard::handle()
{
    const LifetimeGuard alive = _lifetime.guard();
    std::exception_ptr failure;
    std::shared_ptr<VovorUriService> account;
    bool stored = false;
    try {
        account = _registry->get<VovorUriService>();
        QCoro::Task<bool> asking = account->checkPreviouslyAuthorisation();
        stored = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The plain start screen asks again and shows what went wrong, with a retry.
        qCWarning(lcGuard).noquote() << "Session lookup failed; showing the plain start screen";
        launch(ErrorSink::report(failure, QStringLiteral("coroutine")));
        co_return Routes::root;
    }
    if (!stored || !alive)
        co_return Routes::root;
    // A session that could not be checked, or that the account refused and that is still stored because
    // its removal failed: the forced variant once more at most.
    const bool doubtful = account->sessionCheckFailed() || account->authStatus() == AuthStatus::notAuthorised;
    if (doubtful) {
        if (_retriedAfterFailure) {
            qCInfo(lcGuard) << "The stored session was already tried in vain; showing the plain start screen";
            co_return Routes::root;
        }
        _retriedAfterFailure = true;
    }
    co_return Routes::authLoading;
}

} // namespace vu
