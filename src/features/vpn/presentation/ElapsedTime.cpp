#include "features/vpn/presentation/ElapsedTime.h"

#include <algorithm>

namespace vu {

namespace {

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString vpnElapsedTimeText(const LocalDateTime &connectedAt, const QDateTime &now)
{
    // Milliseconds since the epoch are UTC: a local wall-clock difference would jump by an hour at a change.
    const qint64 milliseconds = now.toMSecsSinceEpoch() - connectedAt.dateTime.toMSecsSinceEpoch();
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = twoDigits(seconds / 60 % 60) + u':' + twoDigits(seconds % 60);
    return hours > 0 ? QString::number(hours) + u':' + minutesAndSeconds : minutesAndSeconds;
}

} // namespace vu
