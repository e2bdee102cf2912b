/*
 * Stands in for crash reporting in tests: init runs the configure callback on fresh options, keeps
 * them and sets started, while captured errors and breadcrumbs go into public lists that a test
 * reads afterwards.
 */
#pragma once

#include <QList>

#include "core/platform/CrashReporter.h"

namespace vu::test {

// Records what the program hands to crash reporting.
class FakeCrashReporter : public CrashReporter
{
public:
    QCoro::Task<void> init(OptionsConfiguration configure, AppRunner appRunner) override
    {
        CrashReporterOptions configured;
        configure(configured);
        options = configured;
        started = true;
        // init finishes only after the app runner's task completes, so the whole run happens
        // inside it.
        co_await appRunner();
    }

    QCoro::Task<void> captureException(CapturedError error) override
    {
        captured.append(std::move(error));
        co_return;
    }

    void addBreadcrumb(Breadcrumb breadcrumb) override { breadcrumbs.append(std::move(breadcrumb)); }

    bool started = false;
    CrashReporterOptions options;
    QList<CapturedError> captured;
    QList<Breadcrumb> breadcrumbs;
};

} // namespace vu::test
