/*
 * A pass-through: call() returns VovorUriService's last selected country id, adding no state or
 * checks of its own.
 */
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"

#include "account/VovorUriService.h"

namespace vu {

GetLastSelectedCountryIdUsecase::GetLastSelectedCountryIdUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QString GetLastSelectedCountryIdUsecase::call() const
{
    return _service->lastSellectedCountryId();
}

} // namespace vu
