/*
 * Finds the directory of the running executable after resolving links. Returns none when no
 * QCoreApplication exists yet or when the path cannot be resolved.
 */
#include "vpn_engine/ToolDirectory.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vu {

std::optional<QString> applicationToolDirectory()
{
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString resolved = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    return QFileInfo(resolved).absolutePath();
}

} // namespace vu
