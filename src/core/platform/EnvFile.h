#pragma once

#include <QMap>
#include <QString>

#include "core/errors/AppException.h"

namespace vu {

// The environment file shipped with the application is missing or holds nothing.
class EnvFileException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("EnvFileException"); }
};

// Key=value lines: blank lines and '#' comments are skipped, an optional "export " prefix is allowed,
// the value is everything after the first '=', surrounding quotes are removed, and an unquoted value
// ends at " #". Lines without '=' are skipped.
class EnvFile
{
public:
    static QMap<QString, QString> parse(const QString &content);

    // Loads a file (a Qt resource path such as ":/.env" works). Throws EnvFileException when the file is
    // missing, unreadable or empty.
    static QMap<QString, QString> load(const QString &path);
};

// The environment map of the running application.
class Environment
{
public:
    explicit Environment(QMap<QString, QString> values = {})
        : _values(std::move(values))
    {
    }
    // The value under `key`, or "" when absent.
    QString get(const QString &key) const { return _values.value(key); }
    QString sentryDsn() const { return get(QStringLiteral("SENTRY_DSN")); }

private:
    QMap<QString, QString> _values;
};

} // namespace vu
