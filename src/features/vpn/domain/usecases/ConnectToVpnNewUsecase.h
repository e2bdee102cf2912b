#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

#include "core/async/Lifetime.h"
#include "vpn_engine/EngineDurations.h"
#include "vpn_engine/VpnConnectionService.h"

namespace vu {

// Connects with one key. Calls are spaced: a call that comes within the hold time of the previous call's
// start waits (without blocking the event loop) until the hold has passed.
class ConnectToVpnNewUsecase
{
public:
    explicit ConnectToVpnNewUsecase(std::shared_ptr<VpnConnectionService> service,
                                    std::chrono::milliseconds hold = EngineDurations::production().connectHold);

    // `keyData` is {"key": share link, "countryFlag": flag}. True when the tunnel was started; false from
    // the service fails with VpnServerConnectionError.
    QCoro::Task<bool> call(QString remark, QMap<QString, QString> keyData);

private:
    std::shared_ptr<VpnConnectionService> _service;
    std::chrono::milliseconds _hold;
    std::optional<std::chrono::steady_clock::time_point> _lastStart;
    Lifetime _lifetime;
};

} // namespace vu
