#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "account/AuthorisationData.h"

namespace vu {

class DataProtection;
class PreferencesStore;

// Keeps the session record as JSON text under "auth_data"; the refresh token goes in protected form.
class AuthorisationDataStorageService
{
public:
    static const QString key; // "auth_data"

    AuthorisationDataStorageService(std::shared_ptr<PreferencesStore> preferences,
                                    std::shared_ptr<DataProtection> protection);

    // Waits until stored.
    QCoro::Task<void> saveAuthorisationData(AuthorisationData data);
    // The record from the store's in-memory copy, refresh token in the clear; empty when absent or
    // unreadable. A value that is not text at all throws.
    std::optional<AuthorisationData> getAuthorisationData() const;
    // Waits until removed.
    QCoro::Task<void> clearAuthorisationData();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    std::shared_ptr<DataProtection> _protection;
};

} // namespace vu
