/*
 * Resolves the per-user cache and data folders through QStandardPaths, creating each before
 * handing its path out; every lookup passes through ensureDirectory, so an undetermined location,
 * a file in the way or a failed creation all throw AppException.
 */
#include "core/platform/AppDirectories.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/errors/AppException.h"

namespace vu {

QString ensureDirectory(const QString &path)
{
    if (path.isEmpty())
        throw AppException(QStringLiteral("The per-user directory of the application could not be determined"));
    QFileInfo info(path);
    if (info.exists() && !info.isDir())
        throw AppException(QStringLiteral("%1 exists and is not a directory").arg(path));
    if (!QDir().mkpath(path))
        throw AppException(QStringLiteral("Could not create the directory %1").arg(path));
    // Cleaned and absolute, so callers never get a relative or dotted path.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString StandardAppDirectories::cacheDirectory() const
{
#if defined(Q_OS_WIN)
    return ensureDirectory(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
#else
    return ensureDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
#endif
}

QString StandardAppDirectories::dataDirectory() const
{
    return ensureDirectory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

} // namespace vu
