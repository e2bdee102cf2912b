#pragma once

#include <memory>

#include "domain/RegionEntity.h"

namespace vu {

class VovorUriService;

// Which region a connection uses, for the VPN screen: answered from memory and the preferences store.
class GetSelectedRegionUsecase
{
public:
    explicit GetSelectedRegionUsecase(std::shared_ptr<VovorUriService> service);

    ConnectedRegionEntity call() const;

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
