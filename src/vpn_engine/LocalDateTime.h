#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vu {

// A local date and time with microsecond resolution (QDateTime stops at milliseconds).
struct LocalDateTime
{
    QDateTime dateTime; // local time, milliseconds included
    int microsecond = 0; // 0..999, below the millisecond

    static LocalDateTime now();

    // ISO 8601 extended form of a local time: "2024-03-05T07:08:09.123" with three more digits of
    // microseconds only when they are not zero, no zone designator.
    QString toIsoString() const;
    // Reads ISO 8601 date-times: date, 'T' or space, time with optional fraction (up to microseconds;
    // further digits are dropped), optional zone ("Z", "+hh:mm", "+hhmm", "+hh"). Without a zone the time is
    // local; with one it is converted to local time. None for anything else.
    static std::optional<LocalDateTime> parse(const QString &text);

    bool operator==(const LocalDateTime &other) const
    {
        return dateTime == other.dateTime && microsecond == other.microsecond;
    }
};

} // namespace vu
