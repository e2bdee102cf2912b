/*
 * Declares a thin use case that holds a shared VpnConnectionService and forwards initialize() to
 * it.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "vpn_engine/VpnConnectionService.h"

namespace vu {

class InitializeVpnUsecase
{
public:
    explicit InitializeVpnUsecase(std::shared_ptr<VpnConnectionService> service);
    QCoro::Task<bool> call(); // the service's initialize()

private:
    std::shared_ptr<VpnConnectionService> _service;
};

} // namespace vu
