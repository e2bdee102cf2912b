#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace vu {

// A value kept in the preferences store. The type survives a restart, so a reader can tell
// "absent" from "present but of another type".
using PreferenceValue = std::variant<QString, bool, qint64, double, QStringList>;

// The per-user key-value preferences store. Reads answer synchronously from the in-memory copy;
// writes update that copy at once and complete when the file on disk holds them.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    // Reads the stored file into memory. Throws when the file exists but cannot be read.
    virtual QCoro::Task<void> load() = 0;

    virtual bool containsKey(const QString &key) const = 0;
    virtual QStringList keys() const = 0;
    virtual std::optional<PreferenceValue> get(const QString &key) const = 0;

    // Typed reads: empty when the key is absent or holds another type.
    std::optional<QString> getString(const QString &key) const { return typed<QString>(key); }
    std::optional<bool> getBool(const QString &key) const { return typed<bool>(key); }
    std::optional<qint64> getInt(const QString &key) const { return typed<qint64>(key); }
    std::optional<double> getDouble(const QString &key) const { return typed<double>(key); }
    std::optional<QStringList> getStringList(const QString &key) const { return typed<QStringList>(key); }

    // Writes complete when the file holds the change; they throw when it could not be written
    // (the in-memory copy keeps the change either way).
    virtual QCoro::Task<void> set(const QString &key, PreferenceValue value) = 0;
    virtual QCoro::Task<void> remove(const QString &key) = 0;
    virtual QCoro::Task<void> clear() = 0;

    QCoro::Task<void> setString(const QString &key, const QString &value) { return set(key, value); }
    QCoro::Task<void> setBool(const QString &key, bool value) { return set(key, value); }
    QCoro::Task<void> setInt(const QString &key, qint64 value) { return set(key, value); }
    QCoro::Task<void> setDouble(const QString &key, double value) { return set(key, value); }
    QCoro::Task<void> setStringList(const QString &key, const QStringList &value) { return set(key, value); }

private:
    template<typename T>
    std::optional<T> typed(const QString &key) const
    {
        auto value = get(key);
        if (!value)
            return std::nullopt;
        if (auto *typedValue = std::get_if<T>(&*value))
            return *typedValue;
        return std::nullopt;
    }
};

} // namespace vu
