/*
 * Hands initialization straight to the shared connection service and returns its task unchanged.
 */
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"

namespace vu {

InitializeVpnUsecase::InitializeVpnUsecase(std::shared_ptr<VpnConnectionService> service)
    : _service(std::move(service))
{
}

QCoro::Task<bool> InitializeVpnUsecase::call()
{
    return _service->initialize();
}

} // namespace vu
