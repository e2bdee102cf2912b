#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vu {

class VovorUriService;

// Checks that a text is an e-mail address exactly as typed; fails with "Wrong email format" when it is not.
class ValidateEmailUsecase
{
public:
    explicit ValidateEmailUsecase(std::shared_ptr<VovorUriService> service);

    QCoro::Task<void> call(QString email);

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
