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

} // namespace vu
