#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/Lifetime.h"
#include "core/platform/ProcessInspector.h"
#include "core/platform/ProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "vpn_engine/EngineDurations.h"
#include "vpn_engine/ToolDirectory.h"
#include "vpn_engine/V2rayStatus.h"

class QTimer;

namespace vu {

// Runs the local proxy core as a child process, reports its status once a second and points the system
// proxy at it.
class V2rayDesktop : public QObject
{
    Q_OBJECT
public:
    using LogListener = std::function<void(const QString &)>;
    using StatusListener = std::function<void(const V2rayStatus &)>;

    struct Environment
    {
        std::shared_ptr<ProcessRunner> processes;
        std::shared_ptr<SystemProxy> systemProxy;
        ToolDirectoryQuery toolDirectory = applicationToolDirectory;
        EngineDurations durations;
        // Whether the core's local proxy port accepts a connection now. Default: a TCP connection to the
        // proxy address. A started core counts as up once this answers true.
        std::function<QCoro::Task<bool>()> coreListening;
        // Where the driver records the core it runs and that the proxy points at it (see CoreMarker), so that
        // a later run can adopt the core or switch off a proxy a dead core left. Empty: nothing is recorded.
        QString coreMarkerPath;
        std::shared_ptr<ProcessInspector> processInspector; // default: this platform's
        // The application leaves a running core (and the proxy settings) in place when it ends; tests
        // that drop a driver want the core gone with it.
        bool coreOutlivesDriver = true;
    };

    // What one run of the statistics reader said.
    struct ReaderTotals
    {
        std::int64_t seconds = 0;
        std::int64_t upload = 0;
        std::int64_t download = 0;
        bool operator==(const ReaderTotals &) const = default;
    };

    // The fixed addresses the core's configuration and the driver agree on.
    static QString proxyAddress() { return QStringLiteral("socks://127.0.0.1:10315"); }
    static QString statisticsAddress() { return QStringLiteral("127.0.0.1:8194"); }

    V2rayDesktop(LogListener logListener, StatusListener statusListener, Environment environment,
                 QObject *parent = nullptr);
    ~V2rayDesktop() override;

    // Starts the core on `config` (the core's JSON configuration), then the status poll, then sets the
    // system proxy going. Fails when the configuration cannot be written or the core cannot be started
    // (a core that ends during its start-up check did not start).
    QCoro::Task<void> startV2Ray(QString config);
    // Kills the core, switches the system proxy off, cancels the status poll and reports the stopped status.
    QCoro::Task<void> stopV2Ray();
    // Sets the proxy commands going and completes at once; empty switches the proxy off.
    QCoro::Task<void> setSystemProxy(QString proxy);
    QCoro::Task<std::optional<QString>> getXRayPath();

    // At start-up: takes over a core that an earlier run left running (recorded in the marker and still the
    // same process): it is then held, polled and stopped like a core this run started. A recorded core that
    // is gone left the proxy pointing at nothing: the proxy is switched off. True when a core was adopted.
    QCoro::Task<bool> adoptLeftoverCore();

    ConnectionType connectionType() const { return _connectionType; }
    bool isCoreRunning() const { return _core != nullptr; }
    qint64 coreProcessId() const;
    bool isStatusTimerActive() const { return _statusTimer != nullptr; }

    // The reader's standard error: the last word of the last line is the duration in seconds; with at
    // least three lines the last words of lines 1 and 2 are the upload and download totals, else both
    // are 0. None when a needed word is not an integer or the output is empty.
    static std::optional<ReaderTotals> parseReaderOutput(const QByteArray &standardError);

    // Whether something accepts TCP connections at host:port right now (within `limit`).
    static QCoro::Task<bool> portAccepts(QString host, quint16 port, std::chrono::milliseconds limit);

private:
    struct StartupWatch;
    struct StartFlight;

    QString _validateConfig();
    QCoro::Task<void> _runXRay(QString config);
    QCoro::Task<void> _startCore(QString config);
    QCoro::Task<bool> _coreListening();
    void _holdCore(std::unique_ptr<RunningProcess> process);
    void _recordCore(bool proxyOn);
    void _forgetCore();
    void _startStatusTimer();
    void _cancelStatusTimer();
    QCoro::Task<void> _poll(QString readerPath, std::uint64_t generation);
    void _stopXRay();
    void _forwardOutput(const QByteArray &chunk);
    void _onCoreFinished(int exitCode, bool crashed);

    LogListener _logListener;
    StatusListener _statusListener;
    Environment _environment;
    ConnectionType _connectionType = ConnectionType::systemProxy;
    std::unique_ptr<RunningProcess> _core;
    std::shared_ptr<StartupWatch> _startupWatch; // while a started core is in its start-up check
    std::shared_ptr<StartFlight> _startInFlight; // the start whose outcome a concurrent start waits for
    std::uint64_t _stopCount = 0; // _stopXRay calls so far: a start that sees it change was stopped
    std::unique_ptr<QTimer> _statusTimer;
    std::uint64_t _timerGeneration = 0; // changes whenever the status timer is cancelled
    std::int64_t _previousDownload = 0;
    std::int64_t _previousUpload = 0;
    Lifetime _lifetime; // last: its guards report this object gone before any member is destroyed
};

} // namespace vu
