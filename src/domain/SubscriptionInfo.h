#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace vu {

// A subscription as the profile shows it.
struct SubscriptionInfo
{
    QString email;
    QString name; // the plan name, a message key ("noActiveSubsribtions") or "NaN"
    QString formattedEndAt; // DD/MM/YYYY, "NaN" or the text as received
    QString endAt; // as received

    // Missing or null members give ""; members of another type throw.
    static SubscriptionInfo fromJson(const nlohmann::ordered_json &object);

    // DD/MM/YYYY: zoned times in UTC, unzoned ones as written; "" gives "NaN"; anything else comes back as it was.
    static QString beautifyDate(const QString &text);

    // Whether `endAt` is a date-time later than now.
    bool isActive() const { return isActiveAt(QDateTime::currentDateTimeUtc()); }
    bool isActiveAt(const QDateTime &now) const;
};

} // namespace vu
