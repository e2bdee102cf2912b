#include "features/region/domain/usecases/SelectRegionUsecase.h"

#include <QLoggingCategory>

#include "account/VovorUriService.h"
#include "core/errors/AppException.h"
#include "features/region/domain/errors/RegionErrors.h"
#include "vpn_engine/VpnConnectionService.h"

Q_LOGGING_CATEGORY(lcRegionSelect, "vovoruri.region.select")

namespace vu {

namespace {

// A free coroutine: the use case may be dropped while the tunnel stops; the service lives for the process.
QCoro::Task<void> selectRegion(std::shared_ptr<VovorUriService> service, SelectRegionUsecase::Tunnel tunnel,
                               QString countryId)
{
    if (tunnel.isRunning()) {
        bool stopped = false;
        try {
            QCoro::Task<bool> stopping = tunnel.stop();
            stopped = co_await stopping;
        } catch (...) {
            qCWarning(lcRegionSelect).noquote() << "Stopping the tunnel failed:" << errorText(std::current_exception());
        }
        if (!stopped)
            throw TunnelNotStoppedError();
        qCInfo(lcRegionSelect) << "The tunnel was stopped for a new region";
    }
    QCoro::Task<void> storing = service->setLastSellectedCountryId(countryId);
    co_await storing;
}

} // namespace

SelectRegionUsecase::Tunnel SelectRegionUsecase::Tunnel::of(std::shared_ptr<VpnConnectionService> service)
{
    Tunnel tunnel;
    // A core that is up but not yet reported connected (the first status poll is a moment away) counts too.
    tunnel.isRunning = [service] {
        return service->isConnected() || service->isConnecting() || service->driver().isCoreRunning();
    };
    tunnel.stop = [service] { return service->disconnect(); };
    return tunnel;
}

SelectRegionUsecase::SelectRegionUsecase(std::shared_ptr<VovorUriService> service, std::shared_ptr<VpnConnectionService> vpn)
    : SelectRegionUsecase(std::move(service), Tunnel::of(std::move(vpn)))
{
}

SelectRegionUsecase::SelectRegionUsecase(std::shared_ptr<VovorUriService> service, Tunnel tunnel)
    : _service(std::move(service))
    , _tunnel(std::move(tunnel))
{
}

QCoro::Task<void> SelectRegionUsecase::call(QString countryId)
{
    return selectRegion(_service, _tunnel, std::move(countryId));
}

} // namespace vu
