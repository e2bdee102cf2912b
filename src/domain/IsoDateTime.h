#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vu {

// An ISO 8601 date-time as the account API writes it ("2025-03-07T10:00:00Z", "2024-12-31T23:30:00+03:00",
// "2024-01-05T10:00:00", "2024-01-05", fractions of a second, a blank instead of the "T").
struct IsoDateTime
{
    QDateTime value; // UTC when the text carried a zone, local time otherwise
    bool zoned = false;

    static std::optional<IsoDateTime> parse(const QString &text);
};

} // namespace vu
