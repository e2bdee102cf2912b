#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vu {

class VovorUriService;

// Confirms the e-mail code; on success the account service holds and stores the new session.
class SendAuthorisationCodeUsecase
{
public:
    explicit SendAuthorisationCodeUsecase(std::shared_ptr<VovorUriService> service);

    QCoro::Task<void> call(QString code);

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
