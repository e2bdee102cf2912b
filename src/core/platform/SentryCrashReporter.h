#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/platform/CrashReporter.h"
#include "core/platform/SentryDsn.h"

class QNetworkAccessManager;

namespace vu {

struct SentryCrashReporterConfig
{
    // Application information for the report; empty: taken from the build.
    QString appName;
    QString appVersion;
    QString buildNumber;
    // "VovorUri@1.0.0+1"; empty: derived from the application information. The options may override it.
    QString release;
    // Where FatalErrorTrap leaves records of processes that died; empty: none are looked for.
    QString pendingDirectory;
    std::chrono::milliseconds sendTimeout = std::chrono::seconds(10);
    int maxOutstandingSends = 20;
};

// Crash-reporting client speaking the Sentry envelope protocol over HTTP(S). One envelope per event,
// sent once: no retries, no offline queue; a slow or dead endpoint costs at most one aborted request
// per report. Lives on the UI thread; captures and breadcrumbs from other threads are handed over to it.
class SentryCrashReporter
    : public QObject
    , public CrashReporter
{
    Q_OBJECT

public:
    static constexpr int maxBreadcrumbs = 100;
    static constexpr const char *sdkName = "vovoruri.crash";

    explicit SentryCrashReporter(SentryCrashReporterConfig config, QObject *parent = nullptr);
    ~SentryCrashReporter() override;

    QCoro::Task<void> init(OptionsConfiguration configure, AppRunner appRunner) override;
    QCoro::Task<void> captureException(CapturedError error) override;
    void addBreadcrumb(Breadcrumb breadcrumb) override;

    // The options as the configuration callback left them (defaults before init).
    const CrashReporterOptions &options() const { return _options; }
    // True once init has started the client with a usable project address.
    bool isEnabled() const { return _state.load() == State::Enabled; }
    QString release() const;
    int outstandingSends() const { return _outstanding; }

private:
    enum class State { NotStarted, Disabled, Enabled };

    struct EventInput
    {
        QString level;
        QString type;
        QString value;
        QString mechanism;
        bool handled = false;
        QList<StackFrame> frames; // innermost first
        QDateTime timestamp;
        QString release;
        quint64 threadId = 0;
        bool mainThread = false;
        bool currentRun = true; // breadcrumbs and trace belong to this run only
        int signal = 0;
    };

    static EventInput describe(const CapturedError &error);
    void start();
    void sendPendingRecords();
    nlohmann::ordered_json buildEvent(const EventInput &input, const QString &eventId) const;
    void sendEvent(const EventInput &input);
    void post(const QByteArray &envelope);

    SentryCrashReporterConfig _config;
    CrashReporterOptions _options;
    std::atomic<State> _state = State::NotStarted;
    std::optional<SentryDsn> _dsn;
    QNetworkAccessManager *_network = nullptr;
    std::deque<Breadcrumb> _breadcrumbs;
    QString _traceId;
    int _outstanding = 0;
};

} // namespace vu
