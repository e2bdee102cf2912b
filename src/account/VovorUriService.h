#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "account/AccountDurations.h"
#include "account/AuthorisationData.h"
#include "core/async/Lifetime.h"
#include "core/http/HttpResponse.h"
#include "domain/RegionEntity.h"
#include "domain/VpnProtocol.h"

namespace vu {

namespace http {
class RequestAbort;
}
class AuthorisationDataStorageService;
class CachedSelectionDataStorageService;

// The one client of the account API: the session and its tokens, e-mail sign-in, connection keys, the
// region catalogue with the remembered choices, and the subscription. Lives for the whole run; its
// operations fail by throwing AppException (text "Exception: " + message) unless said otherwise.
class VovorUriService
{
public:
    using Json = nlohmann::ordered_json;

    VovorUriService(std::shared_ptr<AuthorisationDataStorageService> authorisationDataStorage,
                    std::shared_ptr<CachedSelectionDataStorageService> cachedSelectionStorage, QString baseUrl,
                    AccountDurations durations = AccountDurations::production());
    ~VovorUriService();

    VovorUriService(const VovorUriService &) = delete;
    VovorUriService &operator=(const VovorUriService &) = delete;

    // The preferences key of the selected protocol's display name (plain text, not JSON).
    static const QString selectedProtocolKey; // "selected_vpn_protocol"
    // How many attempts a call may make (0 to 3); redirects and fallbacks count as attempts.
    static constexpr int kMaxTryNumber = 3;

    // --- state (changed only through the operations below) -------------------------------------------
    const QString &baseUrl() const { return _baseUrl; }
    AuthStatus authStatus() const { return _authStatus; }
    // The account's label: its e-mail, else its user name, Telegram id or id.
    const QString &email() const { return _email; }
    const std::optional<QString> &accessToken() const { return _accessToken; } // memory only
    const std::optional<QString> &refreshToken() const { return _refreshToken; }
    const std::map<VpnProtocol, QList<RegionEntity>> &regionsByProtocol() const { return _regionsByProtocol; }
    const std::shared_ptr<AuthorisationDataStorageService> &authorisationDataStorage() const
    {
        return _authorisationDataStorage;
    }
    const std::shared_ptr<CachedSelectionDataStorageService> &cachedSelectionStorage() const
    {
        return _cachedSelectionStorage;
    }
    VpnProtocol selectedProtocol() const { return _selectedProtocol; }
    const AccountDurations &durations() const { return _durations; }

    // The session held in memory, to be put back as it was (a sign-in that must change nothing when it fails).
    struct Session
    {
        AuthStatus authStatus = AuthStatus::none;
        QString email;
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
    };
    Session session() const;
    void restoreSession(const Session &session);

    // --- session -----------------------------------------------------------------------------------
    // Restores the selected protocol and the stored session, then tries one refresh (its failure is swallowed).
    QCoro::Task<void> initializeAuthData();
    QCoro::Task<bool> checkAuthorisation();
    QCoro::Task<bool> checkPreviouslyAuthorisation();
    // Whether the latest refresh of initializeAuthData or checkAuthorisation failed without an answer on
    // the session itself (no connection, a time-out, a server error): the stored session may still be good.
    // A refusal (401) is an answer and clears it.
    bool sessionCheckFailed() const { return _sessionCheckFailed; }
    QCoro::Task<HttpResponse> makeAuthenticatedRequest(QString url, Json body, QString method,
                                                       std::optional<QString> extraUrl = std::nullopt,
                                                       int tryNumber = 0);
    QCoro::Task<void> refreshAccessToken(std::optional<QString> url = std::nullopt, int attemptNumber = 0);
    QCoro::Task<void> loginWithTokens(QString newAccessToken, QString newRefreshToken);
    QCoro::Task<Json> getUserData();
    QCoro::Task<void> logout();

    // --- e-mail sign-in ----------------------------------------------------------------------------
    QCoro::Task<void> requestEmailCode(QString address, std::optional<QString> url = std::nullopt,
                                       int attemptNumber = 0);
    QCoro::Task<void> resendEmailCode();
    QCoro::Task<void> loginWithCode(QString code, std::optional<QString> url = std::nullopt, int attemptNumber = 0);

    // --- connection keys ---------------------------------------------------------------------------
    QCoro::Task<Json> getKeyVless(QString subscriptionId, int attemptNumber);
    QCoro::Task<Json> getKeyShadowsocks(QString subscriptionId, int attemptNumber);
    QCoro::Task<Json> getKeyTrojan(QString subscriptionId, int attemptNumber);

    // --- regions and protocols ---------------------------------------------------------------------
    QCoro::Task<QList<Json>> getAvailableCountries(QString subscriptionId);
    void clearRegions();
    void addRegionsToAllProtocols(const QList<RegionEntity> &regions);
    void setRegionsForProtocol(VpnProtocol protocol, const QList<RegionEntity> &regions);
    QList<RegionEntity> getRegionsForCurrentProtocol() const;
    // Changes the selected protocol at once, before its first wait.
    QCoro::Task<void> setSelectedProtocol(VpnProtocol protocol);
    QString lastSellectedCountryId() const;
    QCoro::Task<void> setLastSellectedCountryId(QString regionId);
    // "fastest" when no selection record is stored; empty when the record has no entry for the protocol.
    std::optional<QString> getLastSelectedCountryForProtocol(VpnProtocol protocol) const;

    // --- subscription ------------------------------------------------------------------------------
    QCoro::Task<std::optional<Json>> getActiveVpnSubscription();
    QCoro::Task<void> saveSubscriptionData(Json subscription);

private:
    // What a caller learns from a request whose 307 answers were followed: the final answer, where it came
    // from, and the attempt number it took.
    struct Relocated
    {
        HttpResponse response;
        QString url;
        int attemptNumber = 0;
    };
    using Sender = std::function<QCoro::Task<HttpResponse>(QString url)>;
    using AnswerCheck = std::function<void(const HttpResponse &)>;

    // Sends through `send` and follows 307 "location" answers, each one an attempt; more than
    // kMaxTryNumber attempts fail with "Failed to connect to server". A 307 without a location fails with
    // `failure` + " (307): \nNo relocation url"; one whose location lies on another origin (scheme, host or
    // port) is not followed and fails as a transport failure (HttpClientException). `check`, when given,
    // sees every answer before it is followed.
    QCoro::Task<Relocated> _sendFollowingRelocation(QString url, int attemptNumber, QString failure, Sender send,
                                                    AnswerCheck check = {});
    QCoro::Task<Json> _getKeyForProtocol(VpnProtocol protocol, QString subscriptionId, int attemptNumber);
    QCoro::Task<Json> _getKeyGeneral(QString region, QString protocol, int attemptNumber, QString subscriptionId);
    QCoro::Task<void> _saveCachedProtocol(VpnProtocol protocol);
    // The request limit over a request under way; when it passes, `abort` ends the request on the wire.
    QCoro::Task<HttpResponse> _limited(QCoro::Task<HttpResponse> sending, std::shared_ptr<http::RequestAbort> abort);
    // A JSON POST through the one-shot client, under the request limit.
    QCoro::Task<HttpResponse> _postJson(QString target, Json body);
    bool _offersRegion(VpnProtocol protocol, const QString &regionId) const;

    QString _baseUrl;
    std::shared_ptr<AuthorisationDataStorageService> _authorisationDataStorage;
    std::shared_ptr<CachedSelectionDataStorageService> _cachedSelectionStorage;
    AuthStatus _authStatus = AuthStatus::none;
    QString _email;
    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    std::map<VpnProtocol, QList<RegionEntity>> _regionsByProtocol;
    AccountDurations _durations;
    VpnProtocol _selectedProtocol = VpnProtocol::vless;
    bool _sessionCheckFailed = false;
    Lifetime _lifetime; // last: its guards report the service gone before any member is destroyed
};

} // namespace vu
