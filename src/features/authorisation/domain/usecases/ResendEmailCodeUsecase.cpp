/*
 * Exposes VovorUriService::resendEmailCode as an awaitable call.
 */
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"

#include "account/VovorUriService.h"

namespace vu {

ResendEmailCodeUsecase::ResendEmailCodeUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<void> ResendEmailCodeUsecase::call()
{
    // The local copy keeps the service alive in the coroutine frame even if the use case is
    // destroyed during the wait.
    const std::shared_ptr<VovorUriService> service = _service;
    QCoro::Task<void> requesting = service->resendEmailCode();
    co_await requesting;
}

} // namespace vu
