/*
 * Rejects a malformed address by throwing AppException inside the task, before any request is
 * made.
 */
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"

#include "account/EmailValidator.h"
#include "core/errors/AppException.h"

namespace vu {

ValidateEmailUsecase::ValidateEmailUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<void> ValidateEmailUsecase::call(QString email)
{
    if (!EmailValidator::validateEmail(email))
        throw AppException(QStringLiteral("Wrong email format"));
    // co_return makes this a coroutine, so the throw above surfaces when the task is awaited.
    co_return;
}

} // namespace vu
