#pragma once

#include <chrono>

namespace vu {

// The fixed durations of the account client, in one place.
struct AccountDurations
{
    // Every account API request gets this long to produce a response.
    std::chrono::milliseconds requestLimit { std::chrono::seconds(20) };

    static AccountDurations production() { return {}; }
};

// The fixed durations of the tunnel validation that follows a connection.
struct VpnValidationDurations
{
    // Two waits in a row, six seconds in all.
    std::chrono::milliseconds firstPause { std::chrono::seconds(3) };
    std::chrono::milliseconds secondPause { std::chrono::seconds(3) };

    static VpnValidationDurations production() { return {}; }
};

} // namespace vu
