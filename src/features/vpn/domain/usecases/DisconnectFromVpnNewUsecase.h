#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "vpn_engine/VpnConnectionService.h"

namespace vu {

class DisconnectFromVpnNewUsecase
{
public:
    explicit DisconnectFromVpnNewUsecase(std::shared_ptr<VpnConnectionService> service);

    // The answer of the service's disconnect; any failure becomes VpnDisconnectionError.
    QCoro::Task<bool> call();

private:
    std::shared_ptr<VpnConnectionService> _service;
};

} // namespace vu
