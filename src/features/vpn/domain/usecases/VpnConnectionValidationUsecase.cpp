#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"

#include <QLoggingCategory>

#include <qcoro/qcorotimer.h>

#include "account/VovorUriService.h"

Q_LOGGING_CATEGORY(lcVpnValidation, "vovoruri.vpn.validation")

namespace vu {

VpnConnectionValidationUsecase::VpnConnectionValidationUsecase(std::shared_ptr<VovorUriService> service,
                                                               VpnValidationDurations durations)
    : _service(std::move(service))
    , _durations(durations)
{
}

QCoro::Task<bool> VpnConnectionValidationUsecase::call()
{
    // Keeps the service alive across the pauses.
    const std::shared_ptr<VovorUriService> service = _service;
    const VpnValidationDurations durations = _durations;
    const QString selectedCountry
        = service->getLastSelectedCountryForProtocol(service->selectedProtocol()).value_or(QStringLiteral("fastest"));
    qCDebug(lcVpnValidation).noquote() << "selectedCountry: '" + selectedCountry + "'";
    const std::chrono::milliseconds first = durations.firstPause;
    const std::chrono::milliseconds second = durations.secondPause;
    co_await QCoro::sleepFor(first);
    co_await QCoro::sleepFor(second);
    co_return true;
}

} // namespace vu
