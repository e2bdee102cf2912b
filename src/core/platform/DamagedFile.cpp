/*
 * Renames a damaged file to a free, timestamped name beside it.
 */
#include "core/platform/DamagedFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace vu {

QString moveDamagedFileAside(const QString &path)
{
    const QString base = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString candidate = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (QFileInfo::exists(candidate))
            continue;
        // Only the first free name is tried; a failed rename answers empty without moving on to
        // the next candidate.
        return QFile::rename(path, candidate) ? candidate : QString();
    }
    return {};
}

} // namespace vu
