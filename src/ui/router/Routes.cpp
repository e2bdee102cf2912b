/*
 * Joins route path parts so that exactly one slash separates them.
 */
#include "ui/router/Routes.h"

namespace vu {

QString addOrigin(const QString &origin, const QString &subPath)
{
    const bool originSlash = origin.endsWith(QLatin1Char('/'));
    const bool subSlash = subPath.startsWith(QLatin1Char('/'));
    // "/login" and "/email" give "/login/email"; "/" and "/x" give "/x".
    if (originSlash && subSlash)
        return origin + subPath.mid(1);
    if (!originSlash && !subSlash)
        return origin + QLatin1Char('/') + subPath;
    return origin + subPath;
}

} // namespace vu
