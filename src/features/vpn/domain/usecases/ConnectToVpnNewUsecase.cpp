#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"

#include <qcoro/qcorotimer.h>

#include "features/vpn/domain/errors/VpnErrors.h"

namespace vu {

ConnectToVpnNewUsecase::ConnectToVpnNewUsecase(std::shared_ptr<VpnConnectionService> service, std::chrono::milliseconds hold)
    : _service(std::move(service))
    , _hold(hold)
{
}

QCoro::Task<bool> ConnectToVpnNewUsecase::call(QString remark, QMap<QString, QString> keyData)
{
    const LifetimeGuard alive = _lifetime.guard();
    // Held until more than the hold time has passed since the previous call's start; re-checked after each
    // wait, since another call may have started meanwhile.
    while (_lastStart) {
        const auto elapsed = std::chrono::steady_clock::now() - *_lastStart;
        if (elapsed > _hold)
            break;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(_hold - elapsed)
            + std::chrono::milliseconds(1);
        co_await QCoro::sleepFor(remaining);
        alive.ensure(QStringLiteral("The connect use case has gone"));
    }
    _lastStart = std::chrono::steady_clock::now();

    // The key data's texts; the link itself never goes into a message.
    if (!keyData.contains(QStringLiteral("key")))
        throw AppException(QStringLiteral("The key data has no text under \"key\""));
    if (!keyData.contains(QStringLiteral("countryFlag")))
        throw AppException(QStringLiteral("The key data has no text under \"countryFlag\""));
    const QString link = keyData.value(QStringLiteral("key"));
    const QString remarkText = remark + u' ' + keyData.value(QStringLiteral("countryFlag"));

    const std::shared_ptr<VpnConnectionService> service = _service;
    const bool connected = co_await service->connect(link, remarkText);
    if (!connected)
        throw VpnServerConnectionError();
    co_return true;
}

} // namespace vu
