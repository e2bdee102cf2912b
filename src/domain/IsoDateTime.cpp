/*
 * Parses the ISO 8601 subset the account API writes. One regular expression splits the text and Qt
 * validates the fields. The result is local time when there is no zone, or UTC when there is one.
 */
#include "domain/IsoDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace vu {

std::optional<IsoDateTime> IsoDateTime::parse(const QString &text)
{
    // Groups: 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone suffix, and 9
    // to 11 the offset sign, hours and minutes; the separators and the time part are optional.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;

    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    int millisecond = 0;
    if (!match.captured(7).isEmpty())
        millisecond = (match.captured(7) + QStringLiteral("000")).left(3).toInt();

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    // Out-of-range fields ("2024-02-30", "25:00") make no date.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    IsoDateTime result;
    if (match.captured(8).isEmpty()) {
        // With no zone suffix the value is read as local time; a value Qt reports invalid gives no
        // result.
        result.value = QDateTime(date, time, Qt::LocalTime);
        if (!result.value.isValid())
            return std::nullopt;
        return result;
    }
    int offsetSeconds = 0;
    if (!match.captured(9).isEmpty()) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).isEmpty() ? 0 : match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    result.zoned = true;
    // Shifts the wall time back by the offset: "23:30:00+03:00" gives 10800 s and so 20:30 UTC;
    // "Z" leaves the offset at zero.
    result.value = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    return result;
}

} // namespace vu
