/*
 * Drives one tunnel attempt at a time over the V2rayDesktop driver and turns its outcomes into
 * connection states. connect builds the configuration with a fresh V2raySingParser and starts the
 * core. That attempt races a single-shot time limit, disconnect and any newer connect. A shared
 * PendingResult keeps whichever outcome comes first and wakes the waiting connect. Driver status
 * reports arrive through the listener set in the constructor. Lifetime guards let coroutines that
 * resume after the service is gone skip its members.
 */
#include "vpn_engine/VpnConnectionService.h"

#include <QLoggingCategory>
#include <QTimer>

#include <optional>

#include "core/async/Launch.h"
#include "core/async/Wakeup.h"
#include "vpn_engine/V2raySingParser.h"

Q_LOGGING_CATEGORY(lcVpn, "vovoruri.vpn")

namespace vu {

// The outcome of one connect call: the attempt, the time limit and disconnect race to complete it, the
// first one wins.
struct VpnConnectionService::PendingResult
{
    // Empty while the attempt is open.
    std::optional<bool> value;
    Wakeup completed;

    bool isOpen() const { return !value.has_value(); }
    void complete(bool result)
    {
        // Later completions are ignored, so the value is set and the wake sent at most once.
        if (value)
            return;
        value = result;
        completed.wake();
    }
};

namespace {

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

} // namespace

VpnConnectionService::VpnConnectionService(Dependencies dependencies)
    : _dependencies(std::move(dependencies))
{
    V2rayDesktop::Environment environment;
    environment.processes = _dependencies.processes;
    environment.systemProxy = _dependencies.systemProxy;
    environment.toolDirectory = _dependencies.toolDirectory;
    environment.durations = _dependencies.durations;
    environment.coreOutlivesDriver = _dependencies.coreOutlivesService;
    environment.coreMarkerPath = _dependencies.coreMarkerPath;
    environment.processInspector = _dependencies.processInspector;
    environment.coreListening = _dependencies.coreListening;
    // Driver log lines only reach the debug log; status reports update the last status and the
    // published state.
    _driver = std::make_unique<V2rayDesktop>(
        [](const QString &line) { qCDebug(lcVpn).noquote() << "[V2Ray] log:" << line; },
        [this](const V2rayStatus &status) {
            qCDebug(lcVpn).noquote() << "[V2Ray] status:" << status.toString();
            _lastDesktopStatus = status;
            handleDesktopStatusChange(status);
        },
        std::move(environment));
}

VpnConnectionService::~VpnConnectionService()
{
    // Ending the lifetime first makes the guards of suspended coroutines report the service gone
    // before they resume.
    _lifetime.end();
    // A connect still waiting for its result must not wait forever.
    if (_pending)
        _pending->complete(false);
}

QCoro::Task<bool> VpnConnectionService::initialize()
{
    // No setup is needed; the flag only records the call.
    _initialised = true;
    co_return true;
}

QCoro::Task<bool> VpnConnectionService::requestPermission()
{
    co_return true; // the desktop needs no permission
}

void VpnConnectionService::handleOnStatusChanged(const VpnConnectionStatus &status)
{
    qCDebug(lcVpn).noquote() << "VPN_Connection_Service >>> On status changed:" << toString(status);
    // Connecting and Disconnecting are only logged; they publish no state.
    if (std::holds_alternative<VpnConnectionConnected>(status))
        _stateStream.add(VpnConnectionState::connected);
    else if (std::holds_alternative<VpnConnectionDisconnected>(status) || std::holds_alternative<VpnConnectionError>(status))
        _stateStream.add(VpnConnectionState::disconnected);
}

void VpnConnectionService::handleDesktopStatusChange(const V2rayStatus &status)
{
    // Any driver report, connected or not, ends the time limit.
    _cancelConnectionTimeout();
    if (status.state == ConnectionState::connected) {
        _connected = true;
        _connecting = false;
        handleOnStatusChanged(VpnConnectionConnected {});
    } else {
        // A disconnected report leaves _connecting as it is.
        _connected = false;
        handleOnStatusChanged(VpnConnectionDisconnected {});
    }
}

QCoro::Task<bool> VpnConnectionService::adoptLeftoverCore()
{
    QCoro::Task<bool> adopting = _driver->adoptLeftoverCore();
    co_return co_await adopting;
}

QCoro::Task<bool> VpnConnectionService::_connectDesktop(QString link, std::shared_ptr<PendingResult> pending)
{
    // A builder per attempt; it lives in this frame until its parse has finished.
    V2raySingParser builder(_dependencies.processes, _dependencies.coreSettings, _dependencies.toolDirectory);
    // The guard is taken before the await, so the check after parse can tell whether the service
    // still exists.
    const LifetimeGuard alive = _lifetime.guard();
    co_await builder.parse(link);
    // An attempt that already ended (time limit, disconnect, a newer connect) starts no core.
    if (!alive || !pending->isOpen())
        co_return false;
    const QString config = builder.json();
    QCoro::Task<void> starting = _driver->startV2Ray(config);
    // A start failure propagates to connect, which records it.
    co_await starting;
    co_return true;
}

QCoro::Task<bool> VpnConnectionService::connect(QString link, QString remark)
{
    Q_UNUSED(remark); // the desktop path shows no notification
    const LifetimeGuard alive = _lifetime.guard();
    // A new connect first drops the old time limit and closes the old attempt with false, so that
    // attempt's connect returns.
    _cancelConnectionTimeout();
    _cancelOngoingConnection();
    co_await requestPermission();
    if (!alive)
        co_return false;

    _connecting = true;
    handleOnStatusChanged(VpnConnectionConnecting {});
    auto pending = std::make_shared<PendingResult>();
    _pending = pending;
    _startConnectionTimeout(pending);

    // The failure is kept rather than rethrown so it can settle the pending result; connect
    // reports it as false, not as an exception.
    std::exception_ptr failure;
    bool started = false;
    try {
        started = co_await _connectDesktop(link, pending);
    } catch (...) {
        failure = std::current_exception();
    }

    // Once the service is gone, nothing here touches it.
    if (alive) {
        if (pending->isOpen()) {
            _cancelConnectionTimeout();
            if (!failure) {
                _stateStream.add(VpnConnectionState::connected);
                pending->complete(true);
                _connecting = false;
            } else {
                // The error's text form only: the share link never reaches a log.
                const QString text = errorText(failure);
                qCDebug(lcVpn).noquote() << "VPN >>> Connection attempt failed:" << text;
                handleOnStatusChanged(VpnConnectionError {text});
                pending->complete(false);
                _connecting = false;
            }
        } else if (started && _pending == pending) {
            // The attempt ended (time limit or disconnect) while its core was coming up, and no newer attempt
            // has started: a core nobody waits for must not keep the system proxy.
            qCInfo(lcVpn) << "VPN >>> The core came up after its attempt had ended; stopping it";
            launch(_driver->stopV2Ray());
        }
    }

    // Returns the value set first by the attempt, the time limit, disconnect, a newer connect or
    // the destructor.
    Wakeup::Awaiter untilCompleted(&pending->completed);
    co_await untilCompleted;
    co_return *pending->value;
}

void VpnConnectionService::_startConnectionTimeout(std::shared_ptr<PendingResult> pending)
{
    // A new timer replaces any earlier one, which the unique_ptr deletes.
    _timeLimitTimer = std::make_unique<QTimer>();
    _timeLimitTimer->setSingleShot(true);
    // The timer is the connection's context, so the connection goes away with the timer; the
    // lambda keeps the attempt's pending result alive.
    QObject::connect(_timeLimitTimer.get(), &QTimer::timeout, _timeLimitTimer.get(),
                     [this, pending] { _onConnectionTimeout(pending); });
    _timeLimitTimer->start(_dependencies.durations.connectionTimeLimit);
}

void VpnConnectionService::_onConnectionTimeout(std::shared_ptr<PendingResult> pending)
{
    // The timer has fired: forget it (it is deleted once its signal has returned).
    if (_timeLimitTimer)
        _timeLimitTimer.release()->deleteLater();
    // If a result is already set, the attempt or a cancellation finished first, and the time limit
    // does nothing.
    if (!pending->isOpen())
        return;
    // secondsText turns 15000 ms into "15" and 2500 ms into "2.5".
    qCDebug(lcVpn).noquote() << "VPN >>> Connection timed out after " + secondsText(_dependencies.durations.connectionTimeLimit)
            + " seconds";
    _handleConnectionTimeout();
    pending->complete(false);
    _connecting = false;
}

void VpnConnectionService::_handleConnectionTimeout()
{
    // Not waited for; its stopped status adds one more "disconnected" later.
    launch([](QCoro::Task<void> stopping) -> QCoro::Task<void> {
        try {
            co_await stopping;
        } catch (...) {
            qCDebug(lcVpn).noquote() << "VPN >>> Error stopping VPN during timeout: " + errorText(std::current_exception());
        }
    }(_driver->stopV2Ray()));
    // The stream gets error, and then disconnected through the Error status below.
    _stateStream.add(VpnConnectionState::error);
    handleOnStatusChanged(VpnConnectionError {QStringLiteral("Timeout exception while connecting to VPN")});
}

void VpnConnectionService::_cancelConnectionTimeout()
{
    // Only an active timer is stopped and dropped; once fired, the timer is released by
    // _onConnectionTimeout.
    if (_timeLimitTimer && _timeLimitTimer->isActive()) {
        _timeLimitTimer->stop();
        _timeLimitTimer.reset();
    }
}

void VpnConnectionService::_cancelOngoingConnection()
{
    // Only an open attempt is completed, while _connecting is cleared in every case.
    if (_connecting && _pending && _pending->isOpen())
        _pending->complete(false);
    _connecting = false;
}

QCoro::Task<bool> VpnConnectionService::disconnect()
{
    const LifetimeGuard alive = _lifetime.guard();
    _cancelConnectionTimeout();
    // While connecting, the driver is not called; the attempt is closed instead, and connect stops
    // a late core itself.
    if (_connecting) {
        // The attempt is cancelled; its core, if it comes up later, is stopped by the attempt itself.
        _cancelOngoingConnection();
        handleOnStatusChanged(VpnConnectionDisconnected {});
        // The stream gets disconnected through handleOnStatusChanged, and then cancelled.
        _stateStream.add(VpnConnectionState::cancelled);
        co_return true;
    }

    handleOnStatusChanged(VpnConnectionDisconnecting {});
    std::exception_ptr failure;
    try {
        co_await _driver->stopV2Ray();
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the service is gone, only the outcome is returned.
    if (!alive)
        co_return !failure;
    if (failure) {
        // The Error status also publishes disconnected.
        handleOnStatusChanged(VpnConnectionError {errorText(failure)});
        co_return false;
    }
    handleOnStatusChanged(VpnConnectionDisconnected {});
    _stateStream.add(VpnConnectionState::disconnected);
    co_return true;
}

QCoro::Task<bool> VpnConnectionService::checkOtherVpnConnections()
{
    if (!_dependencies.networkInterfaces)
        co_return false;
    const QStringList names = _dependencies.networkInterfaces->interfaceNames();
    for (const QString &name : names) {
        // The match is a case-sensitive substring match, so a name such as "ss0" counts.
        if (name.contains(QLatin1String("ss")) || name.contains(QLatin1String("vless")))
            co_return true;
    }
    co_return false;
}

} // namespace vu
