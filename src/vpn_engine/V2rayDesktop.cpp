#include "vpn_engine/V2rayDesktop.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <vector>

#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"
#include "core/async/Wakeup.h"
#include "core/platform/AdoptedProcess.h"
#include "vpn_engine/CoreMarker.h"

Q_LOGGING_CATEGORY(lcDriver, "vovoruri.v2ray")

namespace vu {

// A started core until it is up: whether it ended first, and how.
struct V2rayDesktop::StartupWatch
{
    bool ended = false;
    int exitCode = -1;
};

// One start under way. A start that comes meanwhile waits for its outcome and answers from it, so no proxy is
// ever switched on for a core that then fails its start-up.
struct V2rayDesktop::StartFlight
{
    std::vector<std::shared_ptr<Wakeup>> waiters;
    bool done = false;
    std::exception_ptr failure;

    void finish(std::exception_ptr outcome)
    {
        done = true;
        failure = std::move(outcome);
        for (const auto &waiter : std::exchange(waiters, {}))
            waiter->wake();
    }
};

V2rayDesktop::V2rayDesktop(LogListener logListener, StatusListener statusListener, Environment environment,
                           QObject *parent)
    : QObject(parent)
    , _logListener(std::move(logListener))
    , _statusListener(std::move(statusListener))
    , _environment(std::move(environment))
{
    if (!_environment.systemProxy)
        _environment.systemProxy = std::make_shared<NoSystemProxy>();
    // Switch-on and switch-off sequences run one after another, so the proxy ends as the last call said.
    _environment.systemProxy = std::make_shared<SerialSystemProxy>(std::move(_environment.systemProxy));
    if (!_environment.processInspector)
        _environment.processInspector = std::make_shared<SystemProcessInspector>();
}

V2rayDesktop::~V2rayDesktop()
{
    _statusTimer.reset();
    if (_core) {
        _core->disconnect(this);
        if (_environment.coreOutlivesDriver) {
            // Kept reachable on purpose: destroying the handle would kill the core.
            static auto *leftRunning = new std::vector<std::unique_ptr<RunningProcess>>();
            leftRunning->push_back(std::move(_core));
        }
    }
}

qint64 V2rayDesktop::coreProcessId() const
{
    return _core ? _core->processId() : 0;
}

QString V2rayDesktop::_validateConfig()
{
    // The mixed listener of the configuration the builder writes; the configuration itself is not examined.
    return proxyAddress();
}

QCoro::Task<std::optional<QString>> V2rayDesktop::getXRayPath()
{
    co_return _environment.toolDirectory ? _environment.toolDirectory() : std::nullopt;
}

QCoro::Task<void> V2rayDesktop::startV2Ray(QString config)
{
    const LifetimeGuard alive = _lifetime.guard();
    _connectionType = ConnectionType::systemProxy;
    const QString proxy = _validateConfig();
    co_await _runXRay(config);
    if (!alive)
        co_return;
    // Recorded before the proxy is switched on: a run that dies in between still finds the proxy to undo.
    _recordCore(true);
    _startStatusTimer();
    co_await setSystemProxy(proxy);
}

QCoro::Task<void> V2rayDesktop::_runXRay(QString config)
{
    const LifetimeGuard alive = _lifetime.guard();
    if (_core && !_startInFlight)
        co_return; // one core at a time: the running one keeps its configuration
    if (auto flight = _startInFlight) {
        auto waiter = std::make_shared<Wakeup>();
        flight->waiters.push_back(waiter);
        Wakeup::Awaiter untilDecided(waiter.get());
        co_await untilDecided;
        if (!alive)
            co_return;
        if (flight->failure)
            std::rethrow_exception(flight->failure);
        co_return;
    }

    auto flight = std::make_shared<StartFlight>();
    _startInFlight = flight;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> starting = _startCore(config);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive && _startInFlight == flight)
        _startInFlight.reset();
    flight->finish(failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> V2rayDesktop::_startCore(QString config)
{
    const LifetimeGuard alive = _lifetime.guard();
    const std::uint64_t stopsBefore = _stopCount;
    const std::optional<QString> directory = co_await getXRayPath();
    if (!alive || !directory)
        co_return;

    // The configuration carries the server's credentials: readable by the user only. (On Windows the
    // per-user tool directory's default ACL already keeps other users out.)
    const QString configPath = QDir(*directory).filePath(QStringLiteral("config.json"));
    {
        QFile file(configPath);
        const QByteArray bytes = config.toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(bytes) != bytes.size() || !file.flush())
            throw AppException(QStringLiteral("Cannot write the core configuration %1: %2").arg(configPath, file.errorString()));
    }

    // Something that already listens on the core's port would answer the readiness check for a core that
    // cannot bind it.
    const bool taken = co_await _coreListening();
    if (!alive)
        co_return;
    if (taken)
        throw AppException(QStringLiteral("The proxy core's local port %1 is taken by another program").arg(proxyAddress()));

    const QString program = QDir(*directory).filePath(QStringLiteral("xray"));
    const QStringList arguments {QStringLiteral("run"), QStringLiteral("-c"), configPath, QStringLiteral("--disable-color")};
    std::unique_ptr<RunningProcess> process = co_await _environment.processes->start(program, arguments);
    if (!alive)
        co_return; // dropping the process kills it
    if (_stopCount != stopsBefore)
        throw AppException(QStringLiteral("The proxy core was stopped during its start-up"));

    auto watch = std::make_shared<StartupWatch>();
    _startupWatch = watch;
    _holdCore(std::move(process));
    qCDebug(lcDriver) << "Core started, pid" << _core->processId();

    // Up once its local port accepts connections; failed when it ends first (a configuration it refuses, a
    // port it cannot bind) or stays silent past the limit.
    const auto deadline = std::chrono::steady_clock::now() + _environment.durations.coreReadyLimit;
    for (;;) {
        const bool listening = co_await _coreListening();
        if (!alive)
            co_return;
        if (watch->ended)
            throw AppException(QStringLiteral("The proxy core ended during its start-up with exit code %1").arg(watch->exitCode));
        if (_stopCount != stopsBefore)
            throw AppException(QStringLiteral("The proxy core was stopped during its start-up"));
        if (listening)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            _stopXRay();
            throw AppException(QStringLiteral("The proxy core did not open its local port within %1 ms")
                                   .arg(_environment.durations.coreReadyLimit.count()));
        }
        const std::chrono::milliseconds pause = _environment.durations.coreReadyPoll;
        co_await QCoro::sleepFor(pause);
        if (!alive)
            co_return;
    }
    if (_startupWatch == watch)
        _startupWatch.reset();
}

void V2rayDesktop::_holdCore(std::unique_ptr<RunningProcess> process)
{
    RunningProcess *core = process.get();
    _core = std::move(process);
    connect(core, &RunningProcess::standardOutput, this, &V2rayDesktop::_forwardOutput);
    connect(core, &RunningProcess::standardError, this, &V2rayDesktop::_forwardOutput);
    connect(core, &RunningProcess::finished, this, &V2rayDesktop::_onCoreFinished);
}

QCoro::Task<bool> V2rayDesktop::_coreListening()
{
    if (_environment.coreListening)
        return _environment.coreListening();
    const QUrl proxy(proxyAddress());
    return portAccepts(proxy.host(), quint16(proxy.port()), _environment.durations.coreReadyPoll * 10);
}

QCoro::Task<bool> V2rayDesktop::portAccepts(QString host, quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    QTimer patience;
    Wakeup answered;
    std::optional<bool> accepted;
    const auto settle = [&accepted, &answered](bool value) {
        if (accepted)
            return;
        accepted = value;
        answered.wake();
    };
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&settle] { settle(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&settle] { settle(false); });
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, &patience, [&settle] { settle(false); });
    patience.start(limit);
    socket.connectToHost(host, port);
    Wakeup::Awaiter untilAnswered(&answered);
    co_await untilAnswered;
    socket.abort();
    co_return *accepted;
}

void V2rayDesktop::_recordCore(bool proxyOn)
{
    if (_environment.coreMarkerPath.isEmpty() || !_core)
        return;
    const auto identity = _environment.processInspector->identify(_core->processId());
    if (!identity)
        return;
    if (!CoreMarker {*identity, proxyOn}.write(_environment.coreMarkerPath))
        qCWarning(lcDriver) << "Cannot record the running core at" << _environment.coreMarkerPath;
}

void V2rayDesktop::_forgetCore()
{
    if (!_environment.coreMarkerPath.isEmpty())
        CoreMarker::remove(_environment.coreMarkerPath);
}

QCoro::Task<bool> V2rayDesktop::adoptLeftoverCore()
{
    if (_environment.coreMarkerPath.isEmpty() || _core)
        co_return false;
    const std::optional<CoreMarker> marker = CoreMarker::read(_environment.coreMarkerPath);
    if (!marker) {
        _forgetCore(); // a damaged record says nothing we could act on
        co_return false;
    }
    const auto now = _environment.processInspector->identify(marker->core.pid);
    if (now && *now == marker->core) {
        qCInfo(lcDriver) << "Adopting the proxy core left running by an earlier run, pid" << marker->core.pid;
        _holdCore(std::make_unique<AdoptedProcess>(marker->core, _environment.processInspector,
                                                   _environment.durations.statusPollPeriod));
        _startStatusTimer();
        co_return true;
    }
    // The recorded core is gone (or its id now belongs to another program, which is left alone).
    _forgetCore();
    if (marker->proxyOn) {
        qCInfo(lcDriver) << "The proxy core of an earlier run is gone; switching off the proxy it left behind";
        co_await setSystemProxy(QString());
    }
    co_return false;
}

void V2rayDesktop::_forwardOutput(const QByteArray &chunk)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(chunk);
    if (decoder.hasError()) {
        launch(ErrorSink::report(std::make_exception_ptr(AppException(QStringLiteral("The proxy core wrote output that is not valid UTF-8"))),
                                 QStringLiteral("coroutine")));
        return;
    }
    if (_logListener)
        _logListener(QStringLiteral("[sing-box] ") + text);
}

void V2rayDesktop::_onCoreFinished(int exitCode, bool crashed)
{
    if (!_core)
        return;
    _core->disconnect(this);
    _core.release()->deleteLater(); // we are inside its signal

    if (auto watch = std::exchange(_startupWatch, nullptr)) {
        watch->ended = true;
        watch->exitCode = exitCode;
        return;
    }

    // Nobody asked the core to stop: leaving the system proxy on a dead port would black-hole the user's
    // traffic while the screen still says "connected".
    qCWarning(lcDriver) << "The proxy core ended on its own (exit code" << exitCode << (crashed ? ", killed or crashed)" : ")")
                        << "- switching the system proxy off";
    _forgetCore();
    launch(setSystemProxy(QString()));
    _cancelStatusTimer();
    if (_statusListener)
        _statusListener(V2rayStatus::stopped());
}

void V2rayDesktop::_startStatusTimer()
{
    _cancelStatusTimer();
    const std::optional<QString> directory = _environment.toolDirectory ? _environment.toolDirectory() : std::nullopt;
    if (!directory)
        return;
    const QString readerPath = QDir(*directory).filePath(QStringLiteral("v2ray-stats-reader"));
    _previousDownload = 0;
    _previousUpload = 0;

    _statusTimer = std::make_unique<QTimer>();
    QTimer *timer = _statusTimer.get();
    timer->setSingleShot(true); // the start delay
    connect(timer, &QTimer::timeout, this, [this, timer, readerPath] {
        if (timer->isSingleShot()) {
            timer->setSingleShot(false);
            timer->start(_environment.durations.statusPollPeriod);
            return;
        }
        // Polls are not serialised: each firing starts one, whatever the previous one is doing.
        launch(_poll(readerPath, _timerGeneration));
    });
    timer->start(_environment.durations.statusStartDelay);
}

void V2rayDesktop::_cancelStatusTimer()
{
    _statusTimer.reset();
    ++_timerGeneration;
}

std::optional<V2rayDesktop::ReaderTotals> V2rayDesktop::parseReaderOutput(const QByteArray &standardError)
{
    const QString text = QString::fromUtf8(standardError).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QStringList lines = text.split(u'\n');
    auto lastNumber = [](const QString &line) -> std::optional<std::int64_t> {
        const QString word = line.split(u' ').last().trimmed();
        bool ok = false;
        const qlonglong value = word.toLongLong(&ok, 10);
        return ok ? std::optional<std::int64_t>(value) : std::nullopt;
    };
    ReaderTotals totals;
    const auto seconds = lastNumber(lines.last());
    if (!seconds)
        return std::nullopt;
    totals.seconds = *seconds;
    if (lines.size() >= 3) {
        const auto upload = lastNumber(lines[0]);
        const auto download = lastNumber(lines[1]);
        if (!upload || !download)
            return std::nullopt;
        totals.upload = *upload;
        totals.download = *download;
    }
    return totals;
}

QCoro::Task<void> V2rayDesktop::_poll(QString readerPath, std::uint64_t generation)
{
    const LifetimeGuard alive = _lifetime.guard();
    const QStringList arguments {QStringLiteral("-e"), statisticsAddress(), QStringLiteral("-t"), QStringLiteral("3")};
    std::shared_ptr<ProcessRunner> processes = _environment.processes;
    ProcessResult result;
    try {
        result = co_await processes->run(readerPath, arguments);
    } catch (...) {
        co_return; // a poll that fails says nothing
    }
    // A poll that outlived its timer (the core was stopped meanwhile) must not report a connected core
    // after the stopped status.
    if (!alive || generation != _timerGeneration)
        co_return;
    const auto totals = parseReaderOutput(result.standardError);
    if (!totals)
        co_return;
    V2rayStatus status;
    status.duration = std::chrono::seconds(totals->seconds);
    status.state = ConnectionState::connected;
    status.download = totals->download - _previousDownload;
    status.upload = totals->upload - _previousUpload;
    status.totalDownload = totals->download;
    status.totalUpload = totals->upload;
    _previousDownload = totals->download;
    _previousUpload = totals->upload;
    if (_statusListener)
        _statusListener(status);
}

void V2rayDesktop::_stopXRay()
{
    ++_stopCount;
    _startupWatch.reset();
    if (!_core)
        return;
    _core->disconnect(this);
    _core->kill();
    _core.reset(); // the process is reaped in the background
}

QCoro::Task<void> V2rayDesktop::stopV2Ray()
{
    const LifetimeGuard alive = _lifetime.guard();
    _stopXRay();
    _forgetCore();
    // Cancelled before the wait below: a start that slips into that wait keeps its own timer.
    _cancelStatusTimer();
    co_await setSystemProxy(QString());
    if (!alive)
        co_return;
    if (_statusListener)
        _statusListener(V2rayStatus::stopped());
}

QCoro::Task<void> V2rayDesktop::setSystemProxy(QString proxy)
{
    // The commands run on in the background; a command that cannot start reaches the error sink.
    launch(_environment.systemProxy->apply(proxy));
    // Callers go on from the event loop, as after any wait: what they report comes after what their
    // caller does next.
    const std::chrono::milliseconds noDelay {0};
    co_await QCoro::sleepFor(noDelay);
}

} // namespace vu
