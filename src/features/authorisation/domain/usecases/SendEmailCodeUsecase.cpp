#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"

#include "account/VovorUriService.h"

namespace vu {

SendEmailCodeUsecase::SendEmailCodeUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<void> SendEmailCodeUsecase::call(QString email)
{
    // The service is held by the frame: the use case may go while the request runs.
    const std::shared_ptr<VovorUriService> service = _service;
    QCoro::Task<void> requesting = service->requestEmailCode(email);
    co_await requesting;
}

} // namespace vu
