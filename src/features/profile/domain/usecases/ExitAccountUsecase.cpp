#include "features/profile/domain/usecases/ExitAccountUsecase.h"

#include <QLoggingCategory>

#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "features/vpn/domain/errors/VpnErrors.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"

Q_LOGGING_CATEGORY(lcExitAccount, "vovoruri.profile.exit")

namespace vu {

namespace {

// Takes its services by value: the use case may be gone before the steps end.
QCoro::Task<void> exitAccount(std::shared_ptr<VovorUriService> service,
    std::shared_ptr<VpnConnectionService> vpn, std::shared_ptr<AuthorisationDataStorageService> storage)
{
    // The tunnel goes through the VPN feature's own stop, so a stop that fails reads the same everywhere.
    auto disconnecting = std::make_shared<DisconnectFromVpnNewUsecase>(std::move(vpn));
    QCoro::Task<bool> stopping = disconnecting->call();
    const bool stopped = co_await stopping;
    if (!stopped) {
        qCWarning(lcExitAccount) << "Sign-out stopped: the tunnel could not be stopped";
        throw VpnDisconnectionError();
    }
    QCoro::Task<void> loggingOut = service->logout();
    co_await loggingOut;
    QCoro::Task<void> clearing = storage->clearAuthorisationData();
    co_await clearing;
    qCInfo(lcExitAccount) << "Signed out: the tunnel is stopped and the stored session removed";
}

} // namespace

ExitAccountUsecase::ExitAccountUsecase(std::shared_ptr<VovorUriService> service,
    std::shared_ptr<VpnConnectionService> vpn,
    std::shared_ptr<AuthorisationDataStorageService> authorisationDataStorage)
    : _service(std::move(service))
    , _vpn(std::move(vpn))
    , _authorisationDataStorage(std::move(authorisationDataStorage))
{ }

QCoro::Task<void> ExitAccountUsecase::call()
{
    return exitAccount(_service, _vpn, _authorisationDataStorage);
}

} // namespace vu
