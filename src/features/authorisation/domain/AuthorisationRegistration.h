#pragma once

namespace vu {

class ServiceLocator;

// The registry rows of the sign-in feature, called by the composition root at their place in the order.

// ResendEmailCodeUsecase (eager), SendEmailCodeUsecase and SendAuthorisationCodeUsecase (lazy),
// ValidateEmailUsecase (factory). No Telegram code use case exists: Telegram sign-in ends in the login link.
void registerAuthorisationUsecases(ServiceLocator &registry);

} // namespace vu
