// The account service's e-mail sign-in: a one-time code sent to an address, then the code for a session.
#include "account/VovorUriService.h"

#include "account/AccountAnswers.h"
#include "account/AccountLog.h"
#include "account/EmailValidator.h"
#include "domain/JsonText.h"

namespace vu {

using namespace answers;

// Checks the address locally, then posts {"email": address} through the relocation helper. Only a
// final 200 records the address and marks sign-in as in progress. Any other final status throws
// with that status and the answer body.
QCoro::Task<void> VovorUriService::requestEmailCode(QString address, std::optional<QString> url, int attemptNumber)
{
    // The guard is taken before the first wait, so alive.ensure after a wait reports a destroyed
    // service instead of touching its members.
    const LifetimeGuard alive = _lifetime.guard();
    // An empty address gets the same message as the server's unknown-address answer, and it is
    // tested before the format check.
    if (address.isEmpty())
        throw AppException(QStringLiteral("userNotFoundErrorMessage"));
    if (!EmailValidator::validateEmail(address))
        throw AppException(QStringLiteral("Invalid email format"));

    const QString target = url.value_or(_baseUrl + QStringLiteral("/auth/email-request"));
    Json body = Json::object();
    body["email"] = address.toStdString();
    // The body is captured by value, so every relocated attempt resends the same JSON.
    const Sender send = [this, body](QString to) { return _postJson(std::move(to), body); };
    // Every answer but a success is read first: an unknown address is said so even on a redirect.
    const AnswerCheck unknownAddress = [](const HttpResponse &response) {
        if (response.statusCode != 200 && answersUnknownAddress(response.body))
            throw AppException(QStringLiteral("userNotFoundErrorMessage"));
    };
    QCoro::Task<Relocated> sending = _sendFollowingRelocation(
        target, attemptNumber, QStringLiteral("Failed to send email code"), send, unknownAddress);
    const Relocated answer = co_await sending;
    alive.ensure(kServiceGone);

    if (answer.response.statusCode == 200) {
        // _email changes only on success. loginWithCode and resendEmailCode read it, so a failed
        // request keeps the earlier address.
        _email = address;
        _authStatus = AuthStatus::authorisationInProcess;
        qCInfo(lcAccount) << "E-mail code requested";
        co_return;
    }
    // Example: a final 429 with body "slow down" throws "Failed to send email code: (429) \nslow
    // down".
    QString message = QStringLiteral("Failed to send email code: (%1) ").arg(answer.response.statusCode);
    if (!answer.response.body.isEmpty())
        message += QStringLiteral("\n") + answer.response.body;
    throw AppException(message);
}

QCoro::Task<void> VovorUriService::resendEmailCode()
{
    // The remembered address is sent again with the default URL and attempt 0. If no address was
    // ever stored, the empty text throws userNotFoundErrorMessage.
    const QString address = _email;
    QCoro::Task<void> requesting = requestEmailCode(address);
    co_await requesting;
}

QCoro::Task<void> VovorUriService::loginWithCode(QString code, std::optional<QString> url, int attemptNumber)
{
    const LifetimeGuard alive = _lifetime.guard();
    const QString target = url.value_or(_baseUrl + QStringLiteral("/auth/email-login"));
    Json body = Json::object();
    // Uses the address remembered by requestEmailCode; the code alone comes from the caller.
    body["email"] = _email.toStdString();
    body["code"] = code.toStdString();
    const Sender send = [this, body](QString to) { return _postJson(std::move(to), body); };
    QCoro::Task<Relocated> sending
        = _sendFollowingRelocation(target, attemptNumber, QStringLiteral("Failed to login with email code"), send);
    const Relocated answer = co_await sending;
    alive.ensure(kServiceGone);

    if (answer.response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to login with email code"));
    const SignInTokens tokens = readSignInAnswer(answer.response.body);
    // Both tokens are written before they are checked, so a throw on the next line leaves them as
    // they were read. Session and restoreSession let a caller put the earlier state back.
    _accessToken = tokens.accessToken;
    _refreshToken = tokens.refreshToken;
    if (!_accessToken || !_refreshToken)
        throw AppException(QStringLiteral("The sign-in answer lacks a token"));
    const QString access = *_accessToken;
    const QString refresh = *_refreshToken;
    // loginWithTokens fetches the profile with these tokens, stores it and only then marks the
    // session authorised.
    co_await loginWithTokens(access, refresh);
}

} // namespace vu
