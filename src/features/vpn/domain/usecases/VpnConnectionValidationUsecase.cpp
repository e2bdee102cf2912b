/*
 * Checks a fresh tunnel by fetching a test page through the local SOCKS proxy until it answers
 * below 400 or an overall deadline runs out. call passes the shared State and copies of its
 * settings to the free coroutine validate, which loops over fetchThroughTunnel with a pause
 * between attempts. State links a running validation to dispose(): the generation number marks a
 * cancel, and the reply and pause pointers let dispose() abort the request or end the pause at
 * once. Each fetch and each pause is bounded by what is left of the deadline.
 */
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "account/VovorUriService.h"
#include "core/async/Wakeup.h"
#include "vpn_engine/V2rayDesktop.h"

Q_LOGGING_CATEGORY(lcVpnValidation, "vovoruri.vpn.validation")

namespace vu {

using std::chrono::milliseconds;

// What dispose() reaches: the request and the pause of the validation under way.
struct VpnConnectionValidationUsecase::State
{
    std::uint64_t generation = 0; // changed by dispose(): a validation that sees it change has been cancelled
    // A QPointer becomes null when the reply it points at is deleted, so dispose() reads null
    // instead of a destroyed reply.
    QPointer<QNetworkReply> request;
    // Points at a Wakeup on the validation coroutine's frame; set only while that pause is being
    // awaited, and cleared after it.
    Wakeup *pause = nullptr;
};

namespace {

milliseconds remainingOf(const QDeadlineTimer &deadline)
{
    // Clamped at zero, so an expired deadline reads as no time left; remainingTime() reports -1
    // for a deadline that never expires, which this also turns into zero.
    return std::max(milliseconds(0), milliseconds(deadline.remainingTime()));
}

// One GET of `url` through the SOCKS listener with a client of its own (no connection kept from an earlier
// request can stand in for the tunnel), within `limit`. The final status code, or 0 without an answer.
QCoro::Task<int> fetchThroughTunnel(std::shared_ptr<VpnConnectionValidationUsecase::State> state, QString url,
                                    milliseconds limit, QString proxyHost, quint16 proxyPort)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, proxyHost, proxyPort));
    QNetworkRequest request {QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The unique_ptr deletes the reply when the coroutine ends; being declared after the manager,
    // it is destroyed before the manager.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Published so dispose() can abort the reply while this coroutine is suspended.
    state->request = reply.get();

    Wakeup finished;
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [&finished] { finished.wake(); });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    // At the limit the reply is aborted, which makes it finish, so the wait below ends either way.
    QObject::connect(&limitTimer, &QTimer::timeout, reply.get(), [raw = reply.get()] { raw->abort(); });
    limitTimer.start(limit);
    Wakeup::Awaiter untilFinished(&finished);
    co_await untilFinished;
    limitTimer.stop();
    // Cleared only if it still points at this reply, so a request published after it is not
    // forgotten.
    if (state->request == reply.get())
        state->request.clear();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means the request failed or was aborted before any HTTP answer; that is reported
    // as 0, which validate treats as no usable answer.
    if (!status.isValid()) {
        qCDebug(lcVpnValidation).noquote() << "Tunnel validation: no answer:" << reply->errorString();
        co_return 0;
    }
    co_return status.toInt();
}

QCoro::Task<bool> validate(std::shared_ptr<VpnConnectionValidationUsecase::State> state, QString url,
                           VpnValidationDurations durations, QString proxyHost, quint16 proxyPort)
{
    // The generation at the start: dispose() increments it, so any difference later means this
    // validation was cancelled.
    const std::uint64_t generation = state->generation;
    const QDeadlineTimer deadline(durations.overallLimit);
    int requests = 0;
    while (state->generation == generation) {
        const milliseconds left = remainingOf(deadline);
        // Example: with a 6000 ms overall limit, attempts continue while time remains, and each
        // fetch may take at most what is left of those 6000 ms.
        if (left <= milliseconds(0))
            break;
        ++requests;
        QCoro::Task<int> fetching = fetchThroughTunnel(state, url, left, proxyHost, proxyPort);
        const int status = co_await fetching;
        // Checked again after the fetch: a dispose() during it aborts the reply, and the status
        // that yields must not count.
        if (state->generation != generation)
            break;
        // Only 1xx to 3xx counts as proof; a 4xx or 5xx answer is logged below and the request is
        // retried like a missing answer.
        if (status > 0 && status < 400) {
            qCDebug(lcVpnValidation).noquote()
                << QStringLiteral("Tunnel validation: %1 answered %2 (request %3)").arg(url).arg(status).arg(requests);
            co_return true;
        }
        if (status > 0)
            qCDebug(lcVpnValidation).noquote() << QStringLiteral("Tunnel validation: %1 answered %2").arg(url).arg(status);

        // Example: a 200 ms retry interval with 150 ms left pauses 150 ms; with nothing left the
        // loop ends instead of fetching with no time.
        const milliseconds pauseLength = std::min(durations.retryInterval, remainingOf(deadline));
        if (pauseLength <= milliseconds(0))
            break;
        Wakeup pause;
        QTimer pauseTimer;
        pauseTimer.setSingleShot(true);
        QObject::connect(&pauseTimer, &QTimer::timeout, &pauseTimer, [&pause] { pause.wake(); });
        pauseTimer.start(pauseLength);
        // dispose() can wake this pause early through state->pause; otherwise the single-shot
        // timer wakes it.
        state->pause = &pause;
        Wakeup::Awaiter untilPaused(&pause);
        co_await untilPaused;
        // Cleared only if dispose() has not already taken the pointer.
        if (state->pause == &pause)
            state->pause = nullptr;
    }
    // The log tells a cancel apart from a deadline that ran out; both answer false.
    if (state->generation != generation)
        qCDebug(lcVpnValidation) << "Tunnel validation: cancelled";
    else
        qCInfo(lcVpnValidation).noquote() << QStringLiteral("Tunnel validation: no answer through the tunnel within %1 ms (%2 requests)")
                                                 .arg(durations.overallLimit.count())
                                                 .arg(requests);
    co_return false;
}

} // namespace

VpnConnectionValidationUsecase::VpnConnectionValidationUsecase(std::shared_ptr<VovorUriService> service, QString urlTestUrl,
                                                               VpnValidationDurations durations, QString proxyHost,
                                                               quint16 proxyPort)
    : _service(std::move(service))
    , _urlTestUrl(std::move(urlTestUrl))
    , _durations(durations)
    , _proxyHost(std::move(proxyHost))
    , _proxyPort(proxyPort)
    , _state(std::make_shared<State>())
{
}

QString VpnConnectionValidationUsecase::defaultProxyHost()
{
    // Host and port both come from parsing V2rayDesktop::proxyAddress() as a URL.
    return QUrl(V2rayDesktop::proxyAddress()).host();
}

quint16 VpnConnectionValidationUsecase::defaultProxyPort()
{
    return quint16(QUrl(V2rayDesktop::proxyAddress()).port());
}

QCoro::Task<bool> VpnConnectionValidationUsecase::call()
{
    // The selected country is only logged; it plays no part in the validation.
    const QString selectedCountry
        = _service->getLastSelectedCountryForProtocol(_service->selectedProtocol()).value_or(QStringLiteral("fastest"));
    qCDebug(lcVpnValidation).noquote() << "selectedCountry: '" + selectedCountry + "'";
    // A static coroutine over shared state: the use case may go while it runs.
    return validate(_state, _urlTestUrl, _durations, _proxyHost, _proxyPort);
}

void VpnConnectionValidationUsecase::dispose()
{
    // Incremented first, so a coroutine woken by the abort or the wake below already sees the new
    // generation and stops.
    ++_state->generation;
    if (QNetworkReply *request = _state->request.data())
        request->abort();
    // The exchange clears the pointer, so a second dispose() cannot wake the same pause again.
    if (Wakeup *pause = std::exchange(_state->pause, nullptr))
        pause->wake();
}

} // namespace vu
