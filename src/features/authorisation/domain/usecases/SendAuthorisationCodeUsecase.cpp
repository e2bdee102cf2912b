/*
 * Passes the typed code to VovorUriService::loginWithCode and completes when that task does; a
 * failure there reaches whoever awaits this call.
 */
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"

#include "account/VovorUriService.h"

namespace vu {

SendAuthorisationCodeUsecase::SendAuthorisationCodeUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<void> SendAuthorisationCodeUsecase::call(QString code)
{
    // Copied into the frame so the service outlives the await.
    const std::shared_ptr<VovorUriService> service = _service;
    QCoro::Task<void> confirming = service->loginWithCode(code);
    co_await confirming;
}

} // namespace vu
