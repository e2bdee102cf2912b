/*
 * Converts between a local QDateTime with a separate microsecond remainder and ISO 8601 text.
 * now() splits the system clock's microseconds into milliseconds for QDateTime plus a remainder.
 * toIsoString prints the millisecond form and appends the remainder. parse accepts optional zones
 * and converts zoned times to local time.
 */
#include "vpn_engine/LocalDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

namespace vu {

LocalDateTime LocalDateTime::now()
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const qint64 micros = sinceEpoch.count();
    LocalDateTime result;
    // Example: 1,700,000,000,123,456 µs becomes 1,700,000,000,123 ms here and a microsecond field
    // of 456.
    result.dateTime = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    result.microsecond = int(micros % 1000);
    return result;
}

QString LocalDateTime::toIsoString() const
{
    const QDateTime local = dateTime.toLocalTime();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(local.date().year(), 4, 10, QLatin1Char('0'))
                       .arg(local.date().month(), 2, 10, QLatin1Char('0'))
                       .arg(local.date().day(), 2, 10, QLatin1Char('0'))
                       .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
                       .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
                       .arg(local.time().second(), 2, 10, QLatin1Char('0'))
                       .arg(local.time().msec(), 3, 10, QLatin1Char('0'));
    // With a zero remainder only three fraction digits are printed, so ".123" stays ".123"; a
    // remainder of 456 yields ".123456".
    if (microsecond != 0)
        text += QStringLiteral("%1").arg(microsecond, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<LocalDateTime> LocalDateTime::parse(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
        "(?:(Z|z)|([+-])(\\d{2})(?::?(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    // The fraction is padded or cut to six digits: ".5" becomes "500000" (500 ms, 0 µs) and
    // ".1234567" becomes "123456".
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();
    // Absent hour, minute or second captures are empty and convert to 0, so a bare date means
    // local midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), micros / 1000);
    if (!time.isValid())
        return std::nullopt;

    LocalDateTime result;
    result.microsecond = micros % 1000;
    if (!m.captured(8).isEmpty()) {
        result.dateTime = QDateTime(date, time, QTimeZone::utc()).toLocalTime();
    } else if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        // The pattern accepts any two digits, so offsets out of range are refused here.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Example: "-05:30" gives (5*3600 + 30*60) * -1 = -19800 seconds.
        const int offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
        result.dateTime = QDateTime(date, time, QTimeZone(offset)).toLocalTime();
    } else {
        result.dateTime = QDateTime(date, time, Qt::LocalTime);
    }
    if (!result.dateTime.isValid())
        return std::nullopt;
    return result;
}

} // namespace vu
