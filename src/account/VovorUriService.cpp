// The account service: construction, the request helpers every section uses, and the session with its tokens.
// The other sections live beside it (VovorUriEmailSignIn.cpp, VovorUriKeys.cpp, VovorUriRegions.cpp,
// VovorUriSubscriptions.cpp).
#include "account/VovorUriService.h"

#include <QLoggingCategory>
#include <QUrl>

#include "account/AccountAnswers.h"
#include "account/AccountLog.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "core/async/Timeout.h"
#include "core/http/HttpService.h"
#include "core/http/HttpTransport.h"
#include "core/http/PlainHttpPost.h"
#include "core/platform/PreferencesStore.h"
#include "domain/JsonText.h"

Q_LOGGING_CATEGORY(lcAccount, "vovoruri.account")

namespace vu {

using namespace answers;

const QString VovorUriService::selectedProtocolKey = QStringLiteral("selected_vpn_protocol");

VovorUriService::VovorUriService(std::shared_ptr<AuthorisationDataStorageService> authorisationDataStorage,
                                 std::shared_ptr<CachedSelectionDataStorageService> cachedSelectionStorage,
                                 QString baseUrl, AccountDurations durations)
    : _baseUrl(std::move(baseUrl))
    , _authorisationDataStorage(std::move(authorisationDataStorage))
    , _cachedSelectionStorage(std::move(cachedSelectionStorage))
    , _durations(durations)
{
    // Every protocol has an entry from construction onwards, before any catalogue is fetched.
    clearRegions();
}

VovorUriService::~VovorUriService() = default;

VovorUriService::Session VovorUriService::session() const
{
    // Holds only these four fields. The selected protocol, the region lists and the session-check
    // flag are left out.
    return Session {_authStatus, _email, _accessToken, _refreshToken};
}

void VovorUriService::restoreSession(const Session &session)
{
    _authStatus = session.authStatus;
    _email = session.email;
    _accessToken = session.accessToken;
    _refreshToken = session.refreshToken;
}

// --- requests --------------------------------------------------------------------------------------

QCoro::Task<HttpResponse> VovorUriService::_limited(QCoro::Task<HttpResponse> sending,
                                                    std::shared_ptr<http::RequestAbort> abort)
{
    // The abort handle is shared between the request and the time limit, so the time-out can end
    // this very request.
    const std::chrono::milliseconds limit = _durations.requestLimit;
    const QString message = QStringLiteral("Timeout");
    // A request nobody waits for any more ends on the wire too: a stalled server keeps no connection.
    const std::function<void()> giveUp = [abort] { abort->abort(); };
    QCoro::Task<HttpResponse> racing = withTimeout(std::move(sending), limit, message, giveUp);
    HttpResponse response = co_await racing;
    co_return response;
}

QCoro::Task<HttpResponse> VovorUriService::_postJson(QString target, Json body)
{
    const QString payload = json::dump(body);
    const QUrl address(target);
    const HttpHeaders headers = jsonHeaders();
    // Each request gets a fresh abort handle.
    auto abort = std::make_shared<http::RequestAbort>();
    QCoro::Task<HttpResponse> limited = _limited(plainPost(address, payload, headers, abort), abort);
    HttpResponse response = co_await limited;
    co_return response;
}

QCoro::Task<VovorUriService::Relocated> VovorUriService::_sendFollowingRelocation(QString url, int attemptNumber,
                                                                                  QString failure, Sender send,
                                                                                  AnswerCheck check)
{
    const LifetimeGuard alive = _lifetime.guard();
    for (;;) {
        // Example: starting at 0, three 307s raise the count to 3 and a fourth send still happens.
        // A fourth 307 raises it to 4, and the next pass throws, so at most four sends are made.
        if (attemptNumber > kMaxTryNumber)
            throw AppException(kFailedToConnect);
        QCoro::Task<HttpResponse> sending = send(url);
        HttpResponse response = co_await sending;
        alive.ensure(kServiceGone);
        if (check)
            check(response);
        // Any non-307 status, errors included, goes back to the caller, which decides what it
        // means.
        if (response.statusCode != 307)
            co_return Relocated {std::move(response), url, attemptNumber};
        if (!response.hasHeader(QStringLiteral("location")))
            throw AppException(QStringLiteral("%1 (%2): \nNo relocation url").arg(failure).arg(response.statusCode));
        const QString relocated = resolveLocation(url, response.header(QStringLiteral("location")));
        // The token, the code or the address the request carries stays with the origin it was meant for.
        if (!http::sameOrigin(QUrl(url), QUrl(relocated)))
            throw HttpClientException(QStringLiteral("Relocation from %1 to another origin (%2) refused")
                                          .arg(http::urlForReport(QUrl(url)),
                                               http::urlForReport(QUrl(relocated).adjusted(QUrl::RemovePath))));
        // The attempt count grows by one per hop. Relocated carries the final URL, so callers
        // retry where the server pointed.
        url = relocated;
        ++attemptNumber;
    }
}

// --- session ---------------------------------------------------------------------------------------

QCoro::Task<void> VovorUriService::initializeAuthData()
{
    const LifetimeGuard alive = _lifetime.guard();
    const std::optional<AuthorisationData> stored = _authorisationDataStorage->getAuthorisationData();

    // The protocol is restored even when no session is stored. An unknown name falls back to
    // vless, and a missing key keeps the current choice.
    const auto protocolName = _cachedSelectionStorage->preferences()->getString(selectedProtocolKey);
    if (protocolName)
        _selectedProtocol = vpnProtocolFromDisplayName(*protocolName).value_or(VpnProtocol::vless);

    if (!stored)
        co_return;
    // Only the refresh token is stored, so a refresh is needed before any authenticated request.
    _email = firstNonEmpty(*stored);
    _refreshToken = stored->refreshToken;
    bool failed = false;
    // Every refresh failure is caught here, so this start-up step does not throw because of it;
    // the failure is only flagged.
    try {
        QCoro::Task<void> refreshing = refreshAccessToken();
        co_await refreshing;
    } catch (...) {
        failed = true;
        qCWarning(lcAccount).noquote() << "The first token refresh failed:" << errorText(std::current_exception());
    }
    alive.ensure(kServiceGone);
    // A 401 makes refreshAccessToken return normally with notAuthorised, so the flag stays false.
    _sessionCheckFailed = failed;
    qCInfo(lcAccount) << "Session restored; authorised:" << (_authStatus == AuthStatus::authorised);
}

QCoro::Task<bool> VovorUriService::checkAuthorisation()
{
    const LifetimeGuard alive = _lifetime.guard();
    // Without stored data the answer is false, and no request is made.
    if (!_authorisationDataStorage->getAuthorisationData())
        co_return false;
    bool failed = false;
    try {
        QCoro::Task<void> refreshing = refreshAccessToken();
        co_await refreshing;
    } catch (...) {
        failed = true;
        qCWarning(lcAccount).noquote() << "Session check failed:" << errorText(std::current_exception());
    }
    // Unlike the other operations, a destroyed service here yields false instead of throwing.
    if (!alive)
        co_return false;
    _sessionCheckFailed = failed;
    // A 401 refusal gives false with the failure flag cleared.
    co_return !failed && _authStatus == AuthStatus::authorised;
}

QCoro::Task<bool> VovorUriService::checkPreviouslyAuthorisation()
{
    const auto stored = _authorisationDataStorage->getAuthorisationData();
    // Decided from stored data alone; no request is made.
    co_return stored && !stored->refreshToken.isEmpty();
}

QCoro::Task<HttpResponse> VovorUriService::makeAuthenticatedRequest(QString url, Json body, QString method,
                                                                    std::optional<QString> extraUrl, int tryNumber)
{
    const LifetimeGuard alive = _lifetime.guard();
    if (!_accessToken)
        throw AppException(QStringLiteral("No access token available"));

    // Called by the relocation helper while this service lives; it reads the token current at each attempt.
    const Sender send = [this, body, method](QString target) -> QCoro::Task<HttpResponse> {
        if (!_accessToken)
            throw AppException(QStringLiteral("No access token available"));
        HttpHeaders headers = jsonHeaders();
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *_accessToken);
        const QUrl address(target);
        auto abort = std::make_shared<http::RequestAbort>();
        // The method must match exactly: "get" or "PUT" throws.
        if (method == QLatin1String("GET"))
            return _limited(HttpService::get(address, headers, abort), abort);
        if (method == QLatin1String("POST"))
            return _limited(HttpService::post(address, json::dump(body), headers, abort), abort);
        throw AppException(QStringLiteral("Unsupported request method: ") + method);
    };
    QCoro::Task<Relocated> sending
        = _sendFollowingRelocation(url, tryNumber, QStringLiteral("Failed to make authenticated request"), send);
    Relocated answer = co_await sending;
    alive.ensure(kServiceGone);

    const int next = answer.attemptNumber + 1;
    const bool relocated = answer.attemptNumber != tryNumber; // a followed 307 drops the fallback
    const std::optional<QString> noFallback;
    switch (answer.response.statusCode) {
    // Refreshes, then repeats at the final URL with one more attempt and no fallback. Repeated
    // 401s stop when the relocation helper passes kMaxTryNumber, or earlier when the refresh
    // itself is refused.
    case 401: {
        qCInfo(lcAccount) << "Access token refused; refreshing";
        QCoro::Task<void> refreshing = refreshAccessToken();
        co_await refreshing;
        alive.ensure(kServiceGone);
        if (_authStatus == AuthStatus::notAuthorised)
            throw AppException(QStringLiteral("Re-authentication required"));
        QCoro::Task<HttpResponse> repeated = makeAuthenticatedRequest(answer.url, body, method, noFallback, next);
        co_return co_await repeated;
    }
    case 408:
        // A 408 answer becomes the same kind of exception as the request limit.
        throw TimeoutException(QStringLiteral("Timeout"));
    case 404: {
        // The fallback is used only once, and never after a redirect, because the retry passes
        // noFallback.
        if (!extraUrl || relocated)
            co_return answer.response;
        const QString fallback = *extraUrl;
        QCoro::Task<HttpResponse> repeated = makeAuthenticatedRequest(fallback, body, method, noFallback, next);
        co_return co_await repeated;
    }
    default:
        // Other statuses are returned unchanged for the caller to interpret.
        co_return answer.response;
    }
}

QCoro::Task<void> VovorUriService::refreshAccessToken(std::optional<QString> url, int attemptNumber)
{
    const LifetimeGuard alive = _lifetime.guard();
    if (!_refreshToken)
        throw AppException(QStringLiteral("No refresh token available"));

    // Posts the stored refresh token to /auth/refresh-token, following 307s under the same attempt
    // limit.
    const QString target = url.value_or(_baseUrl + QStringLiteral("/auth/refresh-token"));
    Json body = Json::object();
    body["refreshToken"] = _refreshToken->toStdString();
    const Sender send = [this, body](QString to) { return _postJson(std::move(to), body); };
    QCoro::Task<Relocated> sending
        = _sendFollowingRelocation(target, attemptNumber, QStringLiteral("Failed to refresh access token"), send);
    const Relocated answer = co_await sending;
    alive.ensure(kServiceGone);

    switch (answer.response.statusCode) {
    case 200: {
        // Only the access token changes; the refresh token stays as it was.
        _accessToken = readRefreshAnswer(answer.response.body);
        _authStatus = AuthStatus::authorised;
        qCInfo(lcAccount) << "Access token refreshed";
        co_return;
    }
    // A refusal returns normally; callers read _authStatus to learn of it.
    case 401:
        qCInfo(lcAccount) << "Refresh token refused; sign-in needed";
        _authStatus = AuthStatus::notAuthorised;
        co_return;
    default:
        // Any other final status throws, so the callers count it as a failed check.
        throw AppException(QStringLiteral("Failed to refresh access token"));
    }
}

QCoro::Task<VovorUriService::Json> VovorUriService::getUserData()
{
    const QString url = _baseUrl + QStringLiteral("/profile");
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method);
    const HttpResponse response = co_await request;
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch user data"));
    co_return parseObject(response.body);
}

QCoro::Task<void> VovorUriService::loginWithTokens(QString newAccessToken, QString newRefreshToken)
{
    const LifetimeGuard alive = _lifetime.guard();
    // The tokens must be set before the profile fetch, because makeAuthenticatedRequest needs
    // _accessToken. If the fetch fails they stay set.
    _accessToken = newAccessToken;
    _refreshToken = newRefreshToken;
    QCoro::Task<Json> fetching = getUserData();
    const Json profile = co_await fetching;
    alive.ensure(kServiceGone);

    const AuthorisationData data = profileRecord(profile, newRefreshToken);
    _email = firstNonEmpty(data);
    // Saved before the status changes, so a failing save leaves the session not yet authorised.
    co_await _authorisationDataStorage->saveAuthorisationData(data);
    alive.ensure(kServiceGone);
    _authStatus = AuthStatus::authorised;
    qCInfo(lcAccount) << "Signed in";
}

QCoro::Task<void> VovorUriService::logout()
{
    // Only the stored data is cleared; the in-memory tokens, email and status are left as they
    // are.
    co_await _authorisationDataStorage->clearAuthorisationData();
    qCInfo(lcAccount) << "Signed out";
}

} // namespace vu
