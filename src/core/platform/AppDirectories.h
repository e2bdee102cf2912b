#pragma once

#include <QString>

namespace vu {

// Per-user directories of the application. Both are created when missing; a directory that cannot
// be determined or created throws.
class AppDirectories
{
public:
    virtual ~AppDirectories() = default;
    // Cache: on Windows the application's folder under the user's local application data.
    virtual QString cacheDirectory() const = 0;
    // Persistent per-user data (the preferences file, pending crash reports).
    virtual QString dataDirectory() const = 0;
};

class StandardAppDirectories : public AppDirectories
{
public:
    QString cacheDirectory() const override;
    QString dataDirectory() const override;
};

// Creates `path` (with parents) if needed and returns it; throws AppException when that fails.
QString ensureDirectory(const QString &path);

} // namespace vu
