#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

#include "domain/VpnProtocol.h"

namespace vu {

class VovorUriService;

// Fetches the connection key of one connection attempt: {"key": share link, "countryFlag": flag emoji}.
// The key is a credential: it is handed on, never logged.
class GetVpnKeyUsecase
{
public:
    explicit GetVpnKeyUsecase(std::shared_ptr<VovorUriService> service);

    // `attemptNumber` is the VPN flow's attempt (1, 2 or 3), sent as "counter". A time-out becomes
    // GettingKeyTimeoutError; no active subscription, VpnSubscriptionNotExistsError.
    QCoro::Task<QMap<QString, QString>> call(int attemptNumber);

private:
    QCoro::Task<QString> _getVpnKey(int attemptNumber, VpnProtocol protocol);

    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
