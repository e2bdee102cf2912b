/*
 * Loads settings from a JSON object bundled as a resource and lets a file beside the executable
 * override existing keys of the same JSON type. It serves typed lookups that throw AppException on
 * a missing or mistyped key.
 */
#include "core/settings/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "vovoruri.settings")

namespace vu {

namespace {

nlohmann::ordered_json readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("The settings file %1 cannot be read").arg(path));
    const QByteArray bytes = file.readAll();
    // Parsing with exceptions off yields a discarded value on bad JSON, so both broken text and a
    // non-object top level end in the same AppException.
    auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw AppException(QStringLiteral("The settings file %1 is not a JSON object").arg(path));
    return parsed;
}

} // namespace

AppSettings AppSettings::load(const QString &overridePath)
{
    nlohmann::ordered_json values = readJsonObject(QStringLiteral(":/settings/settings.json"));
    // A missing override file is not an error: the built-in values are used as they are.
    if (overridePath.isEmpty() || !QFile::exists(overridePath))
        return AppSettings(std::move(values));

    const nlohmann::ordered_json overrides = readJsonObject(overridePath);
    for (const auto &[key, value] : overrides.items()) {
        if (!values.contains(key))
            throw AppException(QStringLiteral("Unknown setting \"%1\" in %2").arg(QString::fromStdString(key), overridePath));
        // nlohmann's types separate integer, unsigned and floating numbers, so a default of 5
        // cannot be overridden by 5.0 or by -1. Objects and arrays are replaced whole, not merged.
        if (values[key].type() != value.type())
            throw AppException(QStringLiteral("Setting \"%1\" in %2 has the wrong type").arg(QString::fromStdString(key), overridePath));
        values[key] = value;
    }
    qCInfo(lcSettings) << "Settings overridden by" << overridePath;
    return AppSettings(std::move(values));
}

AppSettings AppSettings::loadForApplication()
{
    return load(QDir(QCoreApplication::applicationDirPath()).filePath(overrideFileName()));
}

QString AppSettings::text(const char *key) const
{
    auto it = _values.find(key);
    if (it == _values.end() || !it->is_string())
        throw AppException(QStringLiteral("Setting \"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

QStringList AppSettings::textList(const char *key) const
{
    auto it = _values.find(key);
    if (it == _values.end() || !it->is_array())
        throw AppException(QStringLiteral("Setting \"%1\" is not a list").arg(QLatin1String(key)));
    QStringList list;
    for (const auto &item : *it) {
        if (!item.is_string())
            throw AppException(QStringLiteral("Setting \"%1\" holds a value that is not a text").arg(QLatin1String(key)));
        list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

AppSettings AppSettings::with(const char *key, nlohmann::ordered_json value) const
{
    nlohmann::ordered_json copy = _values;
    // Unlike load, this does no type or key check: an unknown key is added, and a value of any
    // type replaces the old one.
    copy[key] = std::move(value);
    return AppSettings(std::move(copy));
}

} // namespace vu
