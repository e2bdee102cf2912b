#pragma once

#include <memory>
#include <optional>

#include "vpn_engine/ConnectionTimeStorageService.h"

namespace vu {

class GetConnectionTimeUsecase
{
public:
    explicit GetConnectionTimeUsecase(std::shared_ptr<ConnectionTimeStorageService> storage)
        : _storage(std::move(storage))
    {
    }

    // The stored moment, or none when nothing usable is stored.
    std::optional<LocalDateTime> call() const
    {
        const auto data = _storage->getConnectionTime();
        return data ? std::optional<LocalDateTime>(data->connectionTime) : std::nullopt;
    }

private:
    std::shared_ptr<ConnectionTimeStorageService> _storage;
};

} // namespace vu
