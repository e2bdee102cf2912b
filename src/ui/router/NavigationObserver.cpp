/*
 * Turns each page-stack change into a crash-reporting breadcrumb of type and category
 * "navigation". Each breadcrumb carries the operation name, the route left and the route entered.
 * All three callbacks funnel into leave().
 */
#include "ui/router/NavigationObserver.h"

#include "core/platform/CrashReporter.h"

namespace vu {

void CrashReportingNavigationObserver::leave(const char *state, const QString &from, const QString &to)
{
    // Without a reporter the observer does nothing.
    if (!_reporter)
        return;
    Breadcrumb crumb;
    crumb.type = QStringLiteral("navigation");
    crumb.category = QStringLiteral("navigation");
    crumb.data.insert(QStringLiteral("state"), QString::fromLatin1(state));
    // Empty routes are left out: the first page pushed has no previous route, so its breadcrumb
    // carries only "to".
    if (!from.isEmpty())
        crumb.data.insert(QStringLiteral("from"), from);
    if (!to.isEmpty())
        crumb.data.insert(QStringLiteral("to"), to);
    _reporter->addBreadcrumb(std::move(crumb));
}

void CrashReportingNavigationObserver::didPush(const QString &route, const QString &previousRoute)
{
    leave("didPush", previousRoute, route);
}

void CrashReportingNavigationObserver::didPop(const QString &route, const QString &previousRoute)
{
    // The popped route leaves; the one below comes back.
    leave("didPop", route, previousRoute);
}

void CrashReportingNavigationObserver::didReplace(const QString &newRoute, const QString &oldRoute)
{
    // For a replacement the old route is the one left.
    leave("didReplace", oldRoute, newRoute);
}

} // namespace vu
