#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace vu {

class AuthorisationDataStorageService;
class VovorUriService;
class VpnConnectionService;

// Signs out on this device: the tunnel is stopped first, then the stored session is removed. Nothing is
// sent to the account API, and the cached choices stay.
class ExitAccountUsecase
{
public:
    ExitAccountUsecase(std::shared_ptr<VovorUriService> service, std::shared_ptr<VpnConnectionService> vpn,
        std::shared_ptr<AuthorisationDataStorageService> authorisationDataStorage);

    // Fails with VpnDisconnectionError ("Failed to disconnect from VPN") when the tunnel could not be
    // stopped; the session then stays.
    QCoro::Task<void> call();

private:
    std::shared_ptr<VovorUriService> _service;
    std::shared_ptr<VpnConnectionService> _vpn;
    std::shared_ptr<AuthorisationDataStorageService> _authorisationDataStorage;
};

} // namespace vu
