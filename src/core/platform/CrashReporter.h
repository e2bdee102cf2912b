#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>

#include "core/async/ErrorSink.h"

namespace vu {

// What the program sets when it starts crash reporting; everything else keeps the client's default.
struct CrashReporterOptions
{
    QString dsn; // empty: nothing is ever sent
    bool enableTracing = false;
    double tracesSampleRate = 0.0;
    QString environment;
    QString dist;
    QString release; // empty: derived from the application name, version and build number
    QtMsgType diagnosticLevel = QtWarningMsg;
    bool attachThreads = false;
    bool enableAutoNativeBreadcrumbs = false;
    bool enableTimeToFullDisplayTracing = false;
};

struct Breadcrumb
{
    QDateTime timestamp = QDateTime::currentDateTimeUtc();
    QString type = QStringLiteral("default"); // "http", "navigation", ...
    QString category;
    QString message;
    QString level = QStringLiteral("info");
    QVariantMap data;
};

// The client of the crash-reporting service.
class CrashReporter
{
public:
    using OptionsConfiguration = std::function<void(CrashReporterOptions &)>;
    using AppRunner = std::function<QCoro::Task<void>()>;

    virtual ~CrashReporter() = default;

    // Calls `configure` on the default options, starts the client, then awaits `appRunner`.
    virtual QCoro::Task<void> init(OptionsConfiguration configure, AppRunner appRunner) = 0;

    // Completes once the report is queued for sending (or dropped, when nothing is to be sent).
    // Never waits for the network and never throws.
    virtual QCoro::Task<void> captureException(CapturedError error) = 0;

    virtual void addBreadcrumb(Breadcrumb breadcrumb) = 0;
};

} // namespace vu
