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
    // unreadable (not text, not JSON, not this record, a token this user's key cannot open). Never throws;
    // the first unreadable record of the run is logged, without its content.
    std::optional<AuthorisationData> getAuthorisationData() const;
    // Waits until removed.
    QCoro::Task<void> clearAuthorisationData();

private:
    void reportUnreadable(const char *why) const;

    std::shared_ptr<PreferencesStore> _preferences;
    std::shared_ptr<DataProtection> _protection;
    mutable bool _reportedUnreadable = false;
};

} // namespace vu
