#pragma once

#include <chrono>

namespace vu {

// Every fixed duration of the connection engine, in one place. Production uses these values; tests hand
// in short ones.
struct EngineDurations
{
    // The driver's status poll: first poll after the delay, then one per period.
    std::chrono::milliseconds statusStartDelay {1000};
    std::chrono::milliseconds statusPollPeriod {1000};
    // A core that ends within this time after its start failed to start (bad configuration, port taken).
    std::chrono::milliseconds coreStartupCheck {500};
    // Limit of one connection attempt.
    std::chrono::milliseconds connectionTimeLimit {20000};
    // ConnectToVpnNewUsecase holds a call until this long after the previous call's start.
    std::chrono::milliseconds connectHold {200};
    // An internet probe's limit on the status line and headers.
    std::chrono::milliseconds probeHeaderLimit {9000};

    static EngineDurations production() { return {}; }
};

} // namespace vu
