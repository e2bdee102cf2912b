/*
 * Stores the moment of a connection, taken from LocalDateTime::now() when call runs, in the shared
 * connection-time storage; the returned task is the storage's own save.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "vpn_engine/ConnectionTimeStorageService.h"

namespace vu {

class SaveConnectionTimeUsecase
{
public:
    explicit SaveConnectionTimeUsecase(std::shared_ptr<ConnectionTimeStorageService> storage)
        : _storage(std::move(storage))
    {
    }

    // Stores the current local time.
    QCoro::Task<void> call() { return _storage->saveConnectionTime(LocalDateTime::now()); }

private:
    std::shared_ptr<ConnectionTimeStorageService> _storage;
};

} // namespace vu
