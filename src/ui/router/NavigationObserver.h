#pragma once

#include <QString>

namespace vu {

class CrashReporter;

// Told about every change of the page stack. Routes are named by their paths only (never a query).
class NavigationObserver
{
public:
    virtual ~NavigationObserver() = default;
    virtual void didPush(const QString &route, const QString &previousRoute) = 0;
    virtual void didPop(const QString &route, const QString &previousRoute) = 0;
    virtual void didReplace(const QString &newRoute, const QString &oldRoute) = 0;
};

// Leaves a navigation breadcrumb with crash reporting for every push, pop and replacement.
class CrashReportingNavigationObserver : public NavigationObserver
{
public:
    explicit CrashReportingNavigationObserver(CrashReporter *reporter)
        : _reporter(reporter)
    {
    }
    void didPush(const QString &route, const QString &previousRoute) override;
    void didPop(const QString &route, const QString &previousRoute) override;
    void didReplace(const QString &newRoute, const QString &oldRoute) override;

private:
    void leave(const char *state, const QString &from, const QString &to);
    CrashReporter *_reporter;
};

} // namespace vu
