/*
 * Turns the account API's answer bodies into values: JSON objects and arrays are checked for
 * shape, and any other shape throws FormatException, while a missing connection key throws
 * AppException. Token and profile readers go through parseObject and optionalToken. Subscription
 * readers go through isVpnPlan and then expiryInstant for ordering. The catalogue reader is
 * catalogueProtocols followed by catalogueUnion. The functions share no state, so they can be
 * called in any order.
 */
#include "account/AccountAnswers.h"

#include <QPair>
#include <QSet>
#include <QUrl>

#include <algorithm>

#include "core/errors/AppException.h"
#include "domain/IsoDateTime.h"
#include "domain/JsonText.h"
#include "domain/RegionEntity.h"

namespace vu::answers {

HttpHeaders jsonHeaders()
{
    return HttpHeaders {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

QString resolveLocation(const QString &requestUrl, const QString &location)
{
    return QUrl(requestUrl).resolved(QUrl(location)).toString();
}

// A missing or null id gives an empty text rather than an error. A number is written as its JSON
// text, so 42 gives "42". Any other type, such as an object or a boolean, throws.
QString idText(const nlohmann::ordered_json &profile)
{
    auto it = profile.find("id");
    if (it == profile.end() || it->is_null())
        return {};
    if (it->is_string())
        return json::toQString(*it);
    if (it->is_number())
        return QString::fromStdString(it->dump());
    throw FormatException(QStringLiteral("The profile's \"id\" is neither text nor a number"));
}

// The id is returned even when it is empty, so the label can be an empty text when all four
// members are empty.
QString firstNonEmpty(const AuthorisationData &data)
{
    for (const QString &candidate : {data.email, data.username, data.telegramId}) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return data.id;
}

// Errors from json::parse on malformed text pass through unchanged; only well-formed JSON that is
// not an object is turned into FormatException here.
nlohmann::ordered_json parseObject(const QString &text)
{
    nlohmann::ordered_json value = json::parse(text);
    if (!value.is_object())
        throw FormatException(QStringLiteral("Expected a JSON object"));
    return value;
}

// Only a missing or null member counts as absent; an empty string is returned as an empty text,
// not as std::nullopt.
std::optional<QString> optionalToken(const nlohmann::ordered_json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return json::toQString(*it);
}

std::optional<QString> readRefreshAnswer(const QString &body)
{
    return optionalToken(parseObject(body), "accessToken");
}

SignInTokens readSignInAnswer(const QString &body)
{
    const nlohmann::ordered_json parsed = parseObject(body);
    return SignInTokens {optionalToken(parsed, "accessToken"), optionalToken(parsed, "refreshToken")};
}

// The body must still be a JSON object, or this throws. An errorCode that is not the string
// "NOT_FOUND", or one of another JSON type, reads as false.
bool answersUnknownAddress(const QString &body)
{
    const nlohmann::ordered_json answer = parseObject(body);
    auto errorCode = answer.find("errorCode");
    return errorCode != answer.end() && *errorCode == "NOT_FOUND";
}

// The refresh token comes from the caller, not from the profile, because the profile answer
// carries none.
AuthorisationData profileRecord(const nlohmann::ordered_json &profile, const QString &refreshToken)
{
    AuthorisationData data;
    data.email = json::optionalString(profile, "email");
    data.refreshToken = refreshToken;
    data.id = idText(profile);
    data.username = json::optionalString(profile, "username");
    data.telegramId = json::optionalString(profile, "telegramId");
    return data;
}

// Each element goes through isVpnPlan, which throws for a non-object or a missing plan, so one
// malformed subscription fails the whole answer instead of being skipped.
QList<nlohmann::ordered_json> readVpnSubscriptions(const QString &body)
{
    const nlohmann::ordered_json answer = json::parse(body);
    if (!answer.is_array())
        throw FormatException(QStringLiteral("The subscriptions are not a JSON array"));
    QList<nlohmann::ordered_json> selected;
    for (const nlohmann::ordered_json &subscription : answer) {
        if (isVpnPlan(subscription))
            selected.append(subscription);
    }
    return selected;
}

// The order is descending by expiry, and stable_sort keeps subscriptions with equal expiry in the
// answer's order. For example, expiries 300, 100, 300 give indices 0, 2, 1. An empty list or a
// list of one is returned without reading any endAt, so its dates are not checked.
QList<nlohmann::ordered_json> newestFirst(QList<nlohmann::ordered_json> selected)
{
    if (selected.size() > 1) {
        // Every expiry is read before sorting, so a bad one fails the call instead of the ordering.
        QList<QPair<qint64, qsizetype>> order;
        for (qsizetype i = 0; i < selected.size(); ++i)
            order.append({expiryInstant(selected[i]), i});
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QList<nlohmann::ordered_json> sorted;
        for (const auto &entry : order)
            sorted.append(selected[entry.second]);
        selected = sorted;
    }
    return selected;
}

QString subscriptionUserId(const nlohmann::ordered_json &subscription)
{
    auto userId = subscription.find("userId");
    if (userId == subscription.end() || !userId->is_string())
        throw FormatException(QStringLiteral("The subscription's \"userId\" is not text"));
    return json::toQString(*userId);
}

SubscriptionCachedData subscriptionRecord(const nlohmann::ordered_json &subscription)
{
    // The lambda checks the object itself before the member, so a subscription without "plan"
    // passes a null value and throws "Expected a JSON object".
    const auto text = [](const nlohmann::ordered_json &object, const char *name) {
        if (!object.is_object())
            throw FormatException(QStringLiteral("Expected a JSON object"));
        auto it = object.find(name);
        if (it == object.end() || !it->is_string())
            throw FormatException(QStringLiteral("Subscription member \"%1\" is not text").arg(QLatin1String(name)));
        return json::toQString(*it);
    };
    SubscriptionCachedData record;
    record.lastSelectedSubscriptionPlanId = text(subscription, "id");
    auto plan = subscription.find("plan");
    record.lastSelectedSubscriptionPlanName = text(plan == subscription.end() ? nlohmann::ordered_json() : *plan, "name");
    record.lastSelectedSubscriptionExpiryDate = text(subscription, "endAt");
    return record;
}

// This throws AppException rather than FormatException, so callers that handle shape errors
// separately see a missing key as an application error.
QString keyLink(const nlohmann::ordered_json &answer)
{
    auto it = answer.find("key");
    if (it == answer.end() || it->is_null())
        throw AppException(QStringLiteral("Error, while getting vpn key link"));
    return json::toQString(*it);
}

nlohmann::ordered_json catalogueProtocols(const QString &body)
{
    nlohmann::ordered_json answer = parseObject(body);
    auto protocols = answer.find("protocols");
    if (protocols == answer.end() || !protocols->is_array())
        throw FormatException(QStringLiteral("The catalogue has no list of protocols"));
    // The array is moved out of the local answer, which is discarded on return, so it is not
    // copied.
    return std::move(*protocols);
}

// The first occurrence of each region id wins, and its original JSON is kept;
// RegionEntity::fromJson is used only to read the id and throws for a country it cannot read. For
// example, protocols [x, y] and [y, z] give x, y, z, with y taken from the first protocol.
QList<nlohmann::ordered_json> catalogueUnion(const nlohmann::ordered_json &protocols)
{
    QList<nlohmann::ordered_json> countries;
    // A set, not a scan of the list so far: a catalogue of many regions stays linear.
    QSet<QString> seen;
    for (const nlohmann::ordered_json &protocol : protocols) {
        if (!protocol.is_object())
            throw FormatException(QStringLiteral("A catalogue protocol is not a JSON object"));
        auto list = protocol.find("countries");
        if (list == protocol.end() || !list->is_array())
            throw FormatException(QStringLiteral("A catalogue protocol has no list of countries"));
        for (const nlohmann::ordered_json &country : *list) {
            const RegionEntity region = RegionEntity::fromJson(country);
            if (seen.contains(region.id))
                continue;
            seen.insert(region.id);
            countries.append(country);
        }
    }
    return countries;
}

QList<nlohmann::ordered_json> readCatalogue(const QString &body)
{
    return catalogueUnion(catalogueProtocols(body));
}

// A missing or null type reads as "null", and a non-string type reads as its JSON text, so 5 reads
// as "5"; neither matches. The text is lowercased before the comparison, so "VPN" and
// "Classic_Pro" count as VPN plans.
bool isVpnPlan(const nlohmann::ordered_json &subscription)
{
    if (!subscription.is_object())
        throw FormatException(QStringLiteral("A subscription is not a JSON object"));
    auto plan = subscription.find("plan");
    if (plan == subscription.end() || !plan->is_object())
        throw FormatException(QStringLiteral("A subscription has no plan"));
    auto type = plan->find("type");
    QString text;
    if (type == plan->end() || type->is_null())
        text = QStringLiteral("null");
    else if (type->is_string())
        text = json::toQString(*type);
    else
        text = QString::fromStdString(type->dump());
    text = text.toLower();
    return text == QLatin1String("vpn") || text == QLatin1String("classic") || text == QLatin1String("classic_pro")
        || text == QLatin1String("classic_with_commission");
}

// Both a non-text endAt and text that IsoDateTime::parse rejects throw, so newestFirst cannot
// silently place an unreadable subscription.
qint64 expiryInstant(const nlohmann::ordered_json &subscription)
{
    auto it = subscription.find("endAt");
    if (it == subscription.end() || !it->is_string())
        throw FormatException(QStringLiteral("A subscription's \"endAt\" is not text"));
    const auto parsed = IsoDateTime::parse(json::toQString(*it));
    if (!parsed)
        throw FormatException(QStringLiteral("A subscription's \"endAt\" is not a date-time"));
    return parsed->value.toMSecsSinceEpoch();
}

} // namespace vu::answers
