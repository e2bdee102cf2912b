#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "domain/VpnProtocol.h"

namespace vu {

class VovorUriService;

// Stores the protocol the user picked. A running tunnel is left as it is.
class SelectVpnProtocolUsecase
{
public:
    explicit SelectVpnProtocolUsecase(std::shared_ptr<VovorUriService> service);

    // The service uses the new protocol at once, before the write has finished.
    QCoro::Task<void> call(VpnProtocol protocol);
    VpnProtocol getCachedProtocol() const;

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
