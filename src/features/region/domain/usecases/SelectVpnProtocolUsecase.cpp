/*
 * Both methods go straight to VovorUriService. call() stores the protocol through a free coroutine
 * that holds its own service pointer. getCachedProtocol() reads the protocol the service holds
 * now.
 */
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"

#include "account/VovorUriService.h"

namespace vu {

namespace {

QCoro::Task<void> selectProtocol(std::shared_ptr<VovorUriService> service, VpnProtocol protocol)
{
    QCoro::Task<void> storing = service->setSelectedProtocol(protocol);
    co_await storing;
}

} // namespace

SelectVpnProtocolUsecase::SelectVpnProtocolUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<void> SelectVpnProtocolUsecase::call(VpnProtocol protocol)
{
    return selectProtocol(_service, protocol);
}

VpnProtocol SelectVpnProtocolUsecase::getCachedProtocol() const
{
    return _service->selectedProtocol();
}

} // namespace vu
