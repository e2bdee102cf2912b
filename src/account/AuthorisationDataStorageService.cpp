#include "account/AuthorisationDataStorageService.h"

#include <QLoggingCategory>

#include "domain/JsonText.h"
#include "core/platform/DataProtection.h"
#include "core/platform/PreferencesStore.h"

Q_LOGGING_CATEGORY(lcAuthStorage, "vovoruri.account.storage")

namespace vu {

const QString AuthorisationDataStorageService::key = QStringLiteral("auth_data");

AuthorisationDataStorageService::AuthorisationDataStorageService(std::shared_ptr<PreferencesStore> preferences,
                                                                 std::shared_ptr<DataProtection> protection)
    : _preferences(std::move(preferences))
    , _protection(std::move(protection))
{
}

QCoro::Task<void> AuthorisationDataStorageService::saveAuthorisationData(AuthorisationData data)
{
    if (!data.refreshToken.isEmpty())
        data.refreshToken = _protection->protect(data.refreshToken);
    const QString text = json::dump(data.toJson());
    co_await _preferences->setString(key, text);
}

std::optional<AuthorisationData> AuthorisationDataStorageService::getAuthorisationData() const
{
    const auto value = _preferences->get(key);
    if (!value)
        return std::nullopt;
    // A damaged record is no session: the plain way in offers sign-in, which writes a new record over it.
    const QString *text = std::get_if<QString>(&*value);
    if (!text) {
        reportUnreadable("it is not text");
        return std::nullopt;
    }
    std::optional<AuthorisationData> data;
    try {
        data = AuthorisationData::fromJson(json::parse(*text));
    } catch (const std::exception &) {
        reportUnreadable("it is not JSON");
        return std::nullopt;
    }
    if (!data) {
        reportUnreadable("it is not a session record");
        return std::nullopt;
    }
    try {
        data->refreshToken = _protection->unprotect(data->refreshToken);
    } catch (const std::exception &) {
        // A token this user's key cannot open (another key, a damaged value) is no session at all.
        reportUnreadable("its refresh token cannot be opened");
        return std::nullopt;
    }
    return data;
}

void AuthorisationDataStorageService::reportUnreadable(const char *why) const
{
    // Once per run, and never with the record's content: it may hold a token.
    if (std::exchange(_reportedUnreadable, true))
        return;
    qCWarning(lcAuthStorage).noquote() << "The stored session cannot be read (" << why << "); it counts as none";
}

QCoro::Task<void> AuthorisationDataStorageService::clearAuthorisationData()
{
    co_await _preferences->remove(key);
}

} // namespace vu
