/*
 * Stores one local timestamp as a small JSON object under a single preferences key, and reads it
 * back. Saving turns the time into ISO text and waits for the store's asynchronous write. Reading
 * parses that string back, and a missing value, malformed JSON, a wrong type or an unreadable date
 * each yield none rather than an error.
 */
#include "vpn_engine/ConnectionTimeStorageService.h"

#include <nlohmann/json.hpp>

namespace vu {

ConnectionTimeStorageService::ConnectionTimeStorageService(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
}

QCoro::Task<void> ConnectionTimeStorageService::saveConnectionTime(LocalDateTime time)
{
    nlohmann::ordered_json stored;
    stored["connectionTime"] = time.toIsoString().toStdString();
    const QString key = preferencesKey();
    const QString value = QString::fromStdString(stored.dump());
    // This local copy keeps the store owned by the coroutine frame across the co_await,
    // independent of the service object.
    std::shared_ptr<PreferencesStore> preferences = _preferences;
    co_await preferences->setString(key, value);
}

std::optional<ConnectionTimeData> ConnectionTimeStorageService::getConnectionTime() const
{
    const std::optional<QString> text = _preferences->getString(preferencesKey());
    if (!text)
        return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    // With exceptions off (the false argument), bad JSON gives a discarded value instead of
    // throwing, and that value is checked next.
    const auto stored = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (stored.is_discarded() || !stored.is_object())
        return std::nullopt;
    const auto it = stored.find("connectionTime");
    if (it == stored.end() || !it->is_string())
        return std::nullopt;
    const auto time = LocalDateTime::parse(QString::fromStdString(it->get<std::string>()));
    if (!time)
        return std::nullopt;
    return ConnectionTimeData {*time};
}

} // namespace vu
