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
    const QString *text = std::get_if<QString>(&*value);
    if (!text)
        throw AppException(QStringLiteral("The stored session is not text"));
    std::optional<AuthorisationData> data;
    try {
        data = AuthorisationData::fromJson(json::parse(*text));
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!data)
        return std::nullopt;
    try {
        data->refreshToken = _protection->unprotect(data->refreshToken);
    } catch (const std::exception &e) {
        // A token this user's key cannot open is no session at all.
        qCWarning(lcAuthStorage).noquote() << "The stored refresh token cannot be opened:" << e.what();
        return std::nullopt;
    }
    return data;
}

QCoro::Task<void> AuthorisationDataStorageService::clearAuthorisationData()
{
    co_await _preferences->remove(key);
}

} // namespace vu
