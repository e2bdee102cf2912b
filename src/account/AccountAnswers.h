#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "account/AuthorisationData.h"
#include "core/http/HttpResponse.h"
#include "domain/SubscriptionCachedData.h"

namespace vu::answers {

// Readers of the account API's answers, shared by the sections of the account service.

inline const QString kFailedToConnect = QStringLiteral("Failed to connect to server");
inline const QString kServiceGone = QStringLiteral("The account service has gone");

HttpHeaders jsonHeaders();

// A relative "location" is taken against the URL that answered.
QString resolveLocation(const QString &requestUrl, const QString &location);

// The text form of a JSON value as the account's id: texts as they are, numbers in decimal.
QString idText(const nlohmann::ordered_json &profile);

// The account's label: e-mail, else user name, else Telegram id, else id.
QString firstNonEmpty(const AuthorisationData &data);

nlohmann::ordered_json parseObject(const QString &text);

std::optional<QString> optionalToken(const nlohmann::ordered_json &object, const char *name);

// --- answers of the account API, from the body text; each throws FormatException for another shape -----

// A refresh answer ("/auth/refresh-token", 200): its "accessToken", absent when missing or null.
std::optional<QString> readRefreshAnswer(const QString &body);

// A code sign-in answer ("/auth/email-login", 200): both tokens, each absent when missing or null.
struct SignInTokens
{
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
};
SignInTokens readSignInAnswer(const QString &body);

// Whether a code request's answer other than 200 says the address is unknown ("errorCode": "NOT_FOUND").
bool answersUnknownAddress(const QString &body);

// The session record a profile ("/profile") makes, with the refresh token it was read with.
AuthorisationData profileRecord(const nlohmann::ordered_json &profile, const QString &refreshToken);

// The subscriptions answer ("/profile/subscriptions"): its VPN plans, in the answer's order.
QList<nlohmann::ordered_json> readVpnSubscriptions(const QString &body);
// The same plans, the one that ends last first (every "endAt" must be a date-time).
QList<nlohmann::ordered_json> newestFirst(QList<nlohmann::ordered_json> subscriptions);
// A subscription's "userId", the account label of last resort.
QString subscriptionUserId(const nlohmann::ordered_json &subscription);

// The summary of a subscription kept in the subscription cache (its catalogue left empty).
SubscriptionCachedData subscriptionRecord(const nlohmann::ordered_json &subscription);

// The connection key answer ("/app/config/ensure"): its share link ("key").
QString keyLink(const nlohmann::ordered_json &answer);

// The region catalogue ("/app/protocols" or its fallback) in two steps: its "protocols" array, then the
// countries of every protocol in one list, each id once, where it first appears. Both throw
// FormatException for an answer of another shape; readCatalogue takes both steps.
nlohmann::ordered_json catalogueProtocols(const QString &body);
QList<nlohmann::ordered_json> catalogueUnion(const nlohmann::ordered_json &protocols);
QList<nlohmann::ordered_json> readCatalogue(const QString &body);

// Whether a subscription's plan type is one of the VPN plans.
bool isVpnPlan(const nlohmann::ordered_json &subscription);

// A subscription's "endAt" as milliseconds since the epoch.
qint64 expiryInstant(const nlohmann::ordered_json &subscription);

} // namespace vu::answers
