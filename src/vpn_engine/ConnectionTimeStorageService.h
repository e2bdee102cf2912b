#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "core/platform/PreferencesStore.h"
#include "vpn_engine/LocalDateTime.h"

namespace vu {

struct ConnectionTimeData
{
    LocalDateTime connectionTime;
};

// The moment the tunnel was last proved to work, under "vpn_connection_time" in the preferences store.
class ConnectionTimeStorageService
{
public:
    static QString preferencesKey() { return QStringLiteral("vpn_connection_time"); }

    explicit ConnectionTimeStorageService(std::shared_ptr<PreferencesStore> preferences);

    // Writes {"connectionTime":"<local ISO 8601>"}; completes when the store has accepted it.
    QCoro::Task<void> saveConnectionTime(LocalDateTime time);
    // None when nothing usable is stored.
    std::optional<ConnectionTimeData> getConnectionTime() const;

private:
    std::shared_ptr<PreferencesStore> _preferences;
};

} // namespace vu
