#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace vu {

class VovorUriService;

// Asks for a new code for the address the last code went to.
class ResendEmailCodeUsecase
{
public:
    explicit ResendEmailCodeUsecase(std::shared_ptr<VovorUriService> service);

    QCoro::Task<void> call();

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
