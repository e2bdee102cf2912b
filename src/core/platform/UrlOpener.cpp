/*
 * Refuses invalid URLs without asking the system; otherwise returns what desktop services report.
 */
#include "core/platform/UrlOpener.h"

#include <QDesktopServices>

namespace vu {

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace vu
