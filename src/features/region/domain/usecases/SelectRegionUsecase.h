#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vu {

class VovorUriService;
class VpnConnectionService;

// Stores the region the user picked, for every protocol that offers it. A running tunnel is stopped first:
// it would otherwise go on under a region it does not use, and the user reconnects from the VPN screen.
class SelectRegionUsecase
{
public:
    // What the use case needs of the tunnel.
    struct Tunnel
    {
        // Connected, or still connecting (a tunnel coming up uses the old region too).
        std::function<bool()> isRunning;
        // True once the tunnel is stopped (or its attempt cancelled).
        std::function<QCoro::Task<bool>()> stop;

        static Tunnel of(std::shared_ptr<VpnConnectionService> service);
    };

    SelectRegionUsecase(std::shared_ptr<VovorUriService> service, std::shared_ptr<VpnConnectionService> vpn);
    SelectRegionUsecase(std::shared_ptr<VovorUriService> service, Tunnel tunnel);

    // Fails with TunnelNotStoppedError, storing nothing, when a running tunnel does not stop.
    QCoro::Task<void> call(QString countryId);

private:
    std::shared_ptr<VovorUriService> _service;
    Tunnel _tunnel;
};

} // namespace vu
