#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace vu {

// The driver's own view of the core (the VPN screen flow has a separate enumeration of this name).
enum class ConnectionState { connected, disconnected };

// How the driver brings traffic to the core; the system proxy is the only way.
enum class ConnectionType { systemProxy };

QString toString(ConnectionState state);
QString toString(ConnectionType type);

// One status report of the driver.
struct V2rayStatus
{
    std::chrono::seconds duration {0};
    ConnectionState state = ConnectionState::disconnected;
    std::int64_t download = 0; // since the previous successful poll
    std::int64_t upload = 0;
    std::int64_t totalDownload = 0;
    std::int64_t totalUpload = 0;

    // The status reported when the core stops.
    static V2rayStatus stopped() { return {}; }

    QString toString() const;
    bool operator==(const V2rayStatus &) const = default;
};

} // namespace vu
