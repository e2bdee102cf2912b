/*
 * Collects the user-visible name of each network interface Qt reports, in the order Qt returns
 * them.
 */
#include "core/platform/NetworkInterfaces.h"

#include <QNetworkInterface>

namespace vu {

QStringList SystemNetworkInterfaces::interfaceNames() const
{
    QStringList names;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces)
        names.append(iface.humanReadableName());
    return names;
}

} // namespace vu
