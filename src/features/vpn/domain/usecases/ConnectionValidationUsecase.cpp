/*
 * Runs internet probes through an InternetValidationService, keeping the service, the probe URLs
 * and the cancelled flag in one shared State, so a probe still running can outlive the use case.
 * runFastCall awaits one check, logs it, applies the cancelled flag and turns any exception into
 * false. runInternetCheck launches one such probe per URL at once and waits on a Wakeup that the
 * last probe to end wakes.
 */
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"

#include <QLoggingCategory>

#include "core/async/Launch.h"
#include "core/async/Wakeup.h"
#include "core/errors/AppException.h"

Q_LOGGING_CATEGORY(lcConnectionValidation, "vovoruri.validation.usecase")

namespace vu {

ConnectionValidationUsecase::ConnectionValidationUsecase(std::shared_ptr<InternetValidationService> service, QStringList probeUrls)
    : _state(std::make_shared<State>(State {std::move(service), std::move(probeUrls), false}))
{
}

QCoro::Task<bool> ConnectionValidationUsecase::fastCall(QString url)
{
    return runFastCall(_state, std::move(url));
}

QCoro::Task<bool> ConnectionValidationUsecase::runFastCall(std::shared_ptr<State> state, QString url)
{
    try {
        const bool result = co_await state->service->checkConnection(url);
        qCDebug(lcConnectionValidation).noquote()
            << "Connection validation: connection result (" + url + "): " + (result ? QStringLiteral("true") : QStringLiteral("false"));
        // The result is read before the flag is checked, so a cancel made while the check was
        // pending turns even a successful answer into false.
        if (state->cancelled) {
            // The first probe to finish after a cancel consumes it.
            state->cancelled = false;
            co_return false;
        }
        co_return result;
    } catch (...) {
        qCDebug(lcConnectionValidation).noquote() << "Connection validation: error: " + errorText(std::current_exception());
    }
    co_return false;
}

QCoro::Task<bool> ConnectionValidationUsecase::checkInternet()
{
    return runInternetCheck(_state);
}

QCoro::Task<bool> ConnectionValidationUsecase::runInternetCheck(std::shared_ptr<State> state)
{
    struct Shared
    {
        bool anyAnswered = false;
        int running = 0;
        Wakeup allDone;
    };
    auto shared = std::make_shared<Shared>();
    // With three URLs, running starts at 3; each probe decrements it, and the one that takes it to
    // 0 wakes the waiter.
    shared->running = int(state->probeUrls.size());
    // With no probe URLs nothing would ever wake allDone, so the answer is false at once.
    if (shared->running == 0)
        co_return false;
    for (const QString &url : state->probeUrls) {
        // The lambda takes state, shared and url as parameters, so the coroutine frame holds its
        // own copies; a lambda's captures would die with the temporary lambda object.
        launch([](std::shared_ptr<State> s, std::shared_ptr<Shared> sh, QString u) -> QCoro::Task<void> {
            // Probes run concurrently but share one cancelled flag, so after a cancel only the
            // first of them to finish answers false.
            const bool ok = co_await runFastCall(s, u);
            if (ok)
                sh->anyAnswered = true;
            if (--sh->running == 0)
                sh->allDone.wake();
        }(state, shared, url));
    }
    Wakeup::Awaiter untilAllDone(&shared->allDone);
    co_await untilAllDone;
    co_return shared->anyAnswered;
}

} // namespace vu
