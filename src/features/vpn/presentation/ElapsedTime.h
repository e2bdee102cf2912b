#pragma once

#include <QDateTime>
#include <QString>

#include "vpn_engine/LocalDateTime.h"

namespace vu {

// How long the tunnel has been up: "mm:ss" below an hour, "h:mm:ss" from one hour on ("00:00", "05:07",
// "1:05:07", "27:00:00"). Both moments are compared as instants, so a daylight-saving change between them
// does not move the time; a connection time in the future reads "00:00".
QString vpnElapsedTimeText(const LocalDateTime &connectedAt, const QDateTime &now);

} // namespace vu
