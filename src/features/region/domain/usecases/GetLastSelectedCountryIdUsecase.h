#pragma once

#include <QString>

#include <memory>

namespace vu {

class VovorUriService;

// The region id stored for the current protocol, or "fastest"; read from memory and the preferences store.
class GetLastSelectedCountryIdUsecase
{
public:
    explicit GetLastSelectedCountryIdUsecase(std::shared_ptr<VovorUriService> service);

    QString call() const;

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
