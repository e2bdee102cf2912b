/*
 * Gives the driver's state types the text forms the debug log prints.
 */
#include "vpn_engine/V2rayStatus.h"

namespace vu {

QString toString(ConnectionState state)
{
    return state == ConnectionState::connected ? QStringLiteral("ConnectionState.connected")
                                               : QStringLiteral("ConnectionState.disconnected");
}

// There is only one ConnectionType, so the argument is not read.
QString toString(ConnectionType)
{
    return QStringLiteral("ConnectionType.systemProxy");
}

namespace {

// A time span as the debug log shows it: hours:minutes:seconds.microseconds.
QString spanText(std::chrono::seconds span)
{
    // The sign is handled apart from the magnitude, so 3725 s shows "1:02:05.000000" and -65 s
    // shows "-0:01:05.000000". The microseconds are always zero for whole seconds.
    const qint64 total = span.count();
    const qint64 magnitude = total < 0 ? -total : total;
    return QStringLiteral("%1%2:%3:%4.000000")
        .arg(total < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 3600)
        .arg((magnitude / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString V2rayStatus::toString() const
{
    // The two-string arg fills %1 and %2 in one pass.
    return QStringLiteral("V2rayStatus(duration: %1, state: %2, download: %3, upload: %4, totalDownload: %5, totalUpload: %6)")
        .arg(spanText(duration), vu::toString(state))
        .arg(download)
        .arg(upload)
        .arg(totalDownload)
        .arg(totalUpload);
}

} // namespace vu
