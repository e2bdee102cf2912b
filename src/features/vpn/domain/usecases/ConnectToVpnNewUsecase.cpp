#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"

#include <qcoro/qcorotimer.h>

#include "features/vpn/domain/errors/VpnErrors.h"

namespace vu {

ConnectToVpnNewUsecase::ConnectToVpnNewUsecase(std::shared_ptr<VpnConnectionService> service, std::chrono::milliseconds hold)
    : _state(std::make_shared<State>(State {std::move(service), hold, std::nullopt}))
{
}

QCoro::Task<bool> ConnectToVpnNewUsecase::call(QString remark, QMap<QString, QString> keyData)
{
    return run(_state, std::move(remark), std::move(keyData));
}

QCoro::Task<bool> ConnectToVpnNewUsecase::run(std::shared_ptr<State> state, QString remark, QMap<QString, QString> keyData)
{
    // Held until more than the hold time has passed since the previous call's start; re-checked after each
    // wait, since another call may have started meanwhile.
    while (state->lastStart) {
        const auto elapsed = std::chrono::steady_clock::now() - *state->lastStart;
        if (elapsed > state->hold)
            break;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(state->hold - elapsed)
            + std::chrono::milliseconds(1);
        co_await QCoro::sleepFor(remaining);
    }
    state->lastStart = std::chrono::steady_clock::now();

    // The key data's texts; the link itself never goes into a message.
    if (!keyData.contains(QStringLiteral("key")))
        throw AppException(QStringLiteral("The key data has no text under \"key\""));
    if (!keyData.contains(QStringLiteral("countryFlag")))
        throw AppException(QStringLiteral("The key data has no text under \"countryFlag\""));
    const QString link = keyData.value(QStringLiteral("key"));
    const QString remarkText = remark + u' ' + keyData.value(QStringLiteral("countryFlag"));

    const bool connected = co_await state->service->connect(link, remarkText);
    if (!connected)
        throw VpnServerConnectionError();
    co_return true;
}

} // namespace vu
