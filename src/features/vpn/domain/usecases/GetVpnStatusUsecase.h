#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "vpn_engine/VpnConnectionService.h"

namespace vu {

class GetVpnStatusUsecase
{
public:
    explicit GetVpnStatusUsecase(std::shared_ptr<VpnConnectionService> service);

    // Asks whether the tunnel is up and remembers the answer.
    QCoro::Task<bool> call();
    // The remembered answer, or call() when there is none yet.
    QCoro::Task<bool> cachedCall();

private:
    std::shared_ptr<VpnConnectionService> _service;
    std::shared_ptr<std::optional<bool>> _lastAnswer = std::make_shared<std::optional<bool>>();
};

} // namespace vu
