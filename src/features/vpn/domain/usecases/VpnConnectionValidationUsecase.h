#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "account/AccountDurations.h"

namespace vu {

class VovorUriService;

// Whether the tunnel just started is usable: a fixed pause, after which it counts as valid.
class VpnConnectionValidationUsecase
{
public:
    explicit VpnConnectionValidationUsecase(std::shared_ptr<VovorUriService> service,
                                            VpnValidationDurations durations = VpnValidationDurations::production());

    QCoro::Task<bool> call();

private:
    std::shared_ptr<VovorUriService> _service;
    VpnValidationDurations _durations;
};

} // namespace vu
