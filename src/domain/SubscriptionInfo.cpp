/*
 * Builds the profile's subscription view from an API object, formats its end date for display and
 * tells whether it is still running. Both the formatting and the check parse the stored endAt text
 * with IsoDateTime::parse.
 */
#include "domain/SubscriptionInfo.h"

#include "domain/JsonText.h"
#include "domain/IsoDateTime.h"

namespace vu {

SubscriptionInfo SubscriptionInfo::fromJson(const nlohmann::ordered_json &object)
{
    SubscriptionInfo info;
    info.endAt = json::optionalString(object, "endAt");
    // Checking for empty here gives the same "NaN" that beautifyDate would return.
    info.formattedEndAt = info.endAt.isEmpty() ? QStringLiteral("NaN") : beautifyDate(info.endAt);
    info.email = json::optionalString(object, "email");
    auto plan = object.find("plan");
    // A missing or null plan leaves name empty.
    if (plan != object.end() && !plan->is_null())
        info.name = json::optionalString(*plan, "name");
    return info;
}

QString SubscriptionInfo::beautifyDate(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("NaN");
    const auto parsed = IsoDateTime::parse(text);
    if (!parsed)
        return text;
    const QDate date = parsed->value.date();
    // Day 5 and month 3 become "05" and "03"; the year is written without padding.
    return QStringLiteral("%1/%2/%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

bool SubscriptionInfo::isActiveAt(const QDateTime &now) const
{
    if (endAt.isEmpty())
        return false;
    const auto parsed = IsoDateTime::parse(endAt);
    // An endAt that does not parse counts as inactive, the same as an empty one.
    return parsed && parsed->value > now;
}

} // namespace vu
