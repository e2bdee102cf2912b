#include "vpn_engine/V2rayDesktop.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <vector>

#include "core/async/ErrorSink.h"
#include "core/async/Launch.h"
#include "core/async/Wakeup.h"

Q_LOGGING_CATEGORY(lcDriver, "vovoruri.v2ray")

namespace vu {

struct V2rayDesktop::StartupWatch
{
    Wakeup settled;
    bool ended = false;
    int exitCode = -1;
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
    _startStatusTimer();
    co_await setSystemProxy(proxy);
}

QCoro::Task<void> V2rayDesktop::_runXRay(QString config)
{
    if (_core || _starting)
        co_return; // one core at a time: the running one keeps its configuration
    const LifetimeGuard alive = _lifetime.guard();
    _starting = true;
    const std::uint64_t stopsBefore = _stopCount;
    auto clearStarting = qScopeGuard([alive, this] {
        if (alive)
            _starting = false;
    });

    const std::optional<QString> directory = co_await getXRayPath();
    if (!alive || !directory)
        co_return;

    const QString configPath = QDir(*directory).filePath(QStringLiteral("config.json"));
    {
        QFile file(configPath);
        const QByteArray bytes = config.toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
            throw AppException(QStringLiteral("Cannot write the core configuration %1: %2").arg(configPath, file.errorString()));
    }

    const QString program = QDir(*directory).filePath(QStringLiteral("xray"));
    const QStringList arguments {QStringLiteral("run"), QStringLiteral("-c"), configPath, QStringLiteral("--disable-color")};
    std::unique_ptr<RunningProcess> process = co_await _environment.processes->start(program, arguments);
    if (!alive)
        co_return; // dropping the process kills it
    if (_stopCount != stopsBefore)
        throw AppException(QStringLiteral("The proxy core was stopped during its start-up"));

    RunningProcess *core = process.get();
    _core = std::move(process);
    auto watch = std::make_shared<StartupWatch>();
    _startupWatch = watch;
    connect(core, &RunningProcess::standardOutput, this, &V2rayDesktop::_forwardOutput);
    connect(core, &RunningProcess::standardError, this, &V2rayDesktop::_forwardOutput);
    connect(core, &RunningProcess::finished, this, &V2rayDesktop::_onCoreFinished);
    qCDebug(lcDriver) << "Core started, pid" << core->processId();

    // A core that cannot run its configuration (or finds its ports taken) ends at once: that is a failed
    // start, not a connection.
    QTimer startupCheck;
    startupCheck.setSingleShot(true);
    QObject::connect(&startupCheck, &QTimer::timeout, &startupCheck, [watch] { watch->settled.wake(); });
    startupCheck.start(_environment.durations.coreStartupCheck);
    Wakeup::Awaiter untilSettled(&watch->settled);
    co_await untilSettled;
    if (!alive)
        co_return;
    if (_startupWatch == watch)
        _startupWatch.reset();
    if (watch->ended)
        throw AppException(QStringLiteral("The proxy core ended during its start-up with exit code %1").arg(watch->exitCode));
    if (_stopCount != stopsBefore)
        throw AppException(QStringLiteral("The proxy core was stopped during its start-up"));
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
        watch->settled.wake();
        return;
    }

    // Nobody asked the core to stop: leaving the system proxy on a dead port would black-hole the user's
    // traffic while the screen still says "connected".
    qCWarning(lcDriver) << "The proxy core ended on its own (exit code" << exitCode << (crashed ? ", killed or crashed)" : ")")
                        << "- switching the system proxy off";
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
    if (auto watch = std::exchange(_startupWatch, nullptr))
        watch->settled.wake();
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
