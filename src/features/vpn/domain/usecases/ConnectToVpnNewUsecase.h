#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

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
    struct State
    {
        std::shared_ptr<VpnConnectionService> service;
        std::chrono::milliseconds hold;
        std::optional<std::chrono::steady_clock::time_point> lastStart;
    };
    static QCoro::Task<bool> run(std::shared_ptr<State> state, QString remark, QMap<QString, QString> keyData);

    std::shared_ptr<State> _state;
};

} // namespace vu
