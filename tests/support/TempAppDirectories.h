/*
 * Points the application's cache and data lookups at cache and data folders under a root the test
 * supplies, each path going through ensureDirectory before it is returned.
 */
#pragma once

#include <QDir>

#include "core/platform/AppDirectories.h"

namespace vu::test {

// Per-user directories below a test's own folder.
class TempAppDirectories : public AppDirectories
{
public:
    explicit TempAppDirectories(QString root)
        : _root(std::move(root))
    {
    }
    QString cacheDirectory() const override { return ensureDirectory(QDir(_root).filePath(QStringLiteral("cache"))); }
    QString dataDirectory() const override { return ensureDirectory(QDir(_root).filePath(QStringLiteral("data"))); }

private:
    QString _root;
};

} // namespace vu::test
