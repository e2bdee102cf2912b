#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vu {

class VovorUriService;

// Asks the account service to send a one-time code to an e-mail address.
class SendEmailCodeUsecase
{
public:
    explicit SendEmailCodeUsecase(std::shared_ptr<VovorUriService> service);

    QCoro::Task<void> call(QString email);

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
