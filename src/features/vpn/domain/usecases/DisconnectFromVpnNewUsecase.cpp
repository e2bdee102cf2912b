/*
 * Wraps the connection service's disconnect: its answer is passed on, and any exception it throws
 * becomes VpnDisconnectionError.
 */
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"

#include "features/vpn/domain/errors/VpnErrors.h"

namespace vu {

namespace {

// The service is taken by value, so the coroutine frame keeps it alive if the use case goes while
// disconnect is pending.
QCoro::Task<bool> disconnectFrom(std::shared_ptr<VpnConnectionService> service)
{
    bool result = false;
    bool failed = false;
    try {
        result = co_await service->disconnect();
    } catch (...) {
        failed = true;
    }
    if (failed)
        throw VpnDisconnectionError();
    co_return result;
}

} // namespace

DisconnectFromVpnNewUsecase::DisconnectFromVpnNewUsecase(std::shared_ptr<VpnConnectionService> service)
    : _service(std::move(service))
{
}

QCoro::Task<bool> DisconnectFromVpnNewUsecase::call()
{
    return disconnectFrom(_service);
}

} // namespace vu
