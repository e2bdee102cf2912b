/*
 * Reads the tunnel state from the connection service. call always asks and stores the answer;
 * cachedCall asks only while nothing is stored.
 */
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"

namespace vu {

GetVpnStatusUsecase::GetVpnStatusUsecase(std::shared_ptr<VpnConnectionService> service)
    : _service(std::move(service))
{
}

QCoro::Task<bool> GetVpnStatusUsecase::call()
{
    const bool connected = _service->isConnected();
    *_lastAnswer = connected;
    co_return connected;
}

QCoro::Task<bool> GetVpnStatusUsecase::cachedCall()
{
    // Once any answer is stored, cachedCall never asks the service again; only call refreshes the
    // stored value.
    if (_lastAnswer->has_value())
        co_return **_lastAnswer;
    const bool connected = _service->isConnected();
    *_lastAnswer = connected;
    co_return connected;
}

} // namespace vu
