#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

#include "vpn_engine/EngineDurations.h"

namespace vu {

// One internet probe: a plain GET of a web page.
class InternetValidationService
{
public:
    explicit InternetValidationService(std::chrono::milliseconds headerLimit = EngineDurations::production().probeHeaderLimit);

    // True when `url` answers, after redirects, with a status below 400. The status line and headers must
    // arrive within the header limit; the body is then read without a limit. Every failure is false.
    QCoro::Task<bool> checkConnection(QString url);

private:
    std::chrono::milliseconds _headerLimit;
};

} // namespace vu
