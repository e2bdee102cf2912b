#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "account/AuthorisationData.h"
#include "core/http/HttpResponse.h"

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
