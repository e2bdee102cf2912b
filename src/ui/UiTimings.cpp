/*
 * Keeps one process-wide UiTimings, holding production values until setCurrent replaces them.
 */
#include "ui/UiTimings.h"

namespace vu {

namespace {
UiTimings &slot()
{
    static UiTimings timings = UiTimings::production();
    return timings;
}
} // namespace

const UiTimings &UiTimings::current()
{
    return slot();
}

void UiTimings::setCurrent(const UiTimings &timings)
{
    slot() = timings;
}

} // namespace vu
