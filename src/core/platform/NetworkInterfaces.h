#pragma once

#include <QStringList>

namespace vu {

// Names of the machine's network interfaces.
class NetworkInterfaces
{
public:
    virtual ~NetworkInterfaces() = default;
    virtual QStringList interfaceNames() const = 0;
};

class SystemNetworkInterfaces : public NetworkInterfaces
{
public:
    // The names the user sees (friendly names on Windows, device names elsewhere).
    QStringList interfaceNames() const override;
};

} // namespace vu
