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
    // A started core is up once its local proxy port accepts a connection, asked this often; it failed to
    // start when it ends first or its port stays closed past the limit.
    std::chrono::milliseconds coreReadyPoll {10};
    std::chrono::milliseconds coreReadyLimit {5000};
    // Limit of one connection attempt.
    std::chrono::milliseconds connectionTimeLimit {20000};
    // ConnectToVpnNewUsecase holds a call until this long after the previous call's start.
    std::chrono::milliseconds connectHold {200};
    // An internet probe's limit on the status line and headers.
    std::chrono::milliseconds probeHeaderLimit {9000};

    static EngineDurations production() { return {}; }
};

} // namespace vu
