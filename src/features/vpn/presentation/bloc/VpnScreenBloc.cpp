/*
 * Turns the VPN screen's events into screen states and runs the connect pipeline: an internet
 * check, then up to VpnConnecting::kMaxAttempts attempts of key, tunnel and validation, each
 * failed attempt tearing its tunnel down before the next. The handlers and the service's state
 * stream share a few flags (_running, _connectionState, _synchronizing, _pipelineIdle,
 * _inInternetCheck, _cancelledInInternetCheck). These let a cancel, a disconnect or a service
 * value arriving mid-run stop the run, or be held back by it, instead of racing it. Each handler
 * copies the dependencies into its frame and checks its lifetime guard after every await, so
 * nothing is emitted once the container is closed.
 */
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "core/errors/AppException.h"
#include "core/l10n/L10nEKeys.h"
#include "core/locator/ServiceLocator.h"
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"
#include "features/vpn/domain/errors/VpnErrors.h"
#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"
#include "features/vpn/domain/usecases/GetConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "features/vpn/domain/usecases/SaveConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"
#include "vpn_engine/VpnConnectionService.h"

Q_LOGGING_CATEGORY(lcVpnFlow, "vovoruri.vpn.flow")

namespace vu {

namespace {

using Flow = VpnScreenBloc::ConnectionState;

// Every probe site at once; true when any of them answered. A failure of the check itself is a no.
QCoro::Task<bool> hasInternet(std::shared_ptr<ConnectionValidationUsecase> validation)
{
    try {
        QCoro::Task<bool> checking = validation->checkInternet();
        const bool online = co_await checking;
        co_return online;
    } catch (...) {
        qCWarning(lcVpnFlow).noquote() << "Internet check failed:" << errorText(std::current_exception());
    }
    // Reached only after an exception, so a check that throws reads the same as being offline.
    co_return false;
}

// A full disconnect whose failure stays here: a teardown inside the pipeline must not end the run in an
// unhandled error. True when the service said it disconnected.
QCoro::Task<bool> tearDown(std::shared_ptr<DisconnectFromVpnNewUsecase> disconnect)
{
    try {
        QCoro::Task<bool> disconnecting = disconnect->call();
        const bool done = co_await disconnecting;
        if (!done)
            qCWarning(lcVpnFlow) << "Teardown: the service did not disconnect";
        co_return done;
    } catch (...) {
        qCWarning(lcVpnFlow).noquote() << "Teardown failed:" << errorText(std::current_exception());
    }
    // Reached only after an exception; the caller only awaits it and moves on to its own co_return
    // or pause.
    co_return false;
}

// Changes the given state object in place and hands it back, so a state can be built and given its
// error in one expression.
std::shared_ptr<VpnScreenState> withError(std::shared_ptr<VpnScreenState> state, const QString &title, const QString &message)
{
    state->addException(AppFeatureException(title, message));
    return state;
}

} // namespace

// --- states ----------------------------------------------------------------------------------------

std::shared_ptr<VpnConnecting> VpnConnecting::configRequest(int attempt)
{
    // Each stage factory returns the shared VpnConnecting base, so the pipeline can emit any stage
    // through the same emitter call.
    return std::make_shared<VpnConfigurationRequest>(attempt);
}

std::shared_ptr<VpnConnecting> VpnConnecting::serverConnection(int attempt)
{
    return std::make_shared<VpnServerConnection>(attempt);
}

std::shared_ptr<VpnConnecting> VpnConnecting::connectionValidation(int attempt)
{
    return std::make_shared<VpnConnectionValidation>(attempt);
}

std::shared_ptr<VpnConnecting> VpnConnecting::connectionSynchronization()
{
    return std::make_shared<VpnConnectionSynchronization>();
}

// Gives a readable name for logs; the connecting stages carry their attempt, e.g. attempt 2 of a
// maxAttempts of 3 gives "VpnServerConnection(2/3)". Types are tested in this order and the first
// match wins; any other type falls back to "VpnScreenState".
QString vpnScreenStateName(const std::shared_ptr<VpnScreenState> &state)
{
    const auto stage = [](const char *name, const VpnConnecting &connecting) {
        return QStringLiteral("%1(%2/%3)").arg(QLatin1String(name)).arg(connecting.attempt).arg(connecting.maxAttempts);
    };
    if (auto s = std::dynamic_pointer_cast<VpnConfigurationRequest>(state))
        return stage("VpnConfigurationRequest", *s);
    if (auto s = std::dynamic_pointer_cast<VpnServerConnection>(state))
        return stage("VpnServerConnection", *s);
    if (auto s = std::dynamic_pointer_cast<VpnConnectionValidation>(state))
        return stage("VpnConnectionValidation", *s);
    if (std::dynamic_pointer_cast<VpnConnectionSynchronization>(state))
        return QStringLiteral("VpnConnectionSynchronization");
    if (std::dynamic_pointer_cast<VpnConnected>(state))
        return QStringLiteral("VpnConnected");
    if (std::dynamic_pointer_cast<VpnDisconnecting>(state))
        return QStringLiteral("VpnDisconnecting");
    if (std::dynamic_pointer_cast<VpnDisconnected>(state))
        return QStringLiteral("VpnDisconnected");
    if (std::dynamic_pointer_cast<VpnInitial>(state))
        return QStringLiteral("VpnInitial");
    return QStringLiteral("VpnScreenState");
}

// --- failures ----------------------------------------------------------------------------------------

QString VpnExceptionStateFactory::messageOf(std::exception_ptr failure)
{
    // Rethrows to dispatch on the type. The catch clauses are tried in order, so the named VPN
    // errors are matched before the general AppException clause.
    try {
        std::rethrow_exception(failure);
    } catch (const VpnConnectionValidationError &) {
        return QStringLiteral("vpnConnectionValidationError");
    } catch (const GettingKeyTimeoutError &) {
        return QStringLiteral("gettingKeyTimeoutError");
    } catch (const VpnDisconnectionError &) {
        return QStringLiteral("vpnDisconnectionError");
    } catch (const VpnSubscriptionNotExistsError &) {
        return QStringLiteral("vpnSubscriptionNotExistsError");
    } catch (const VpnServerConnectionError &) {
        return QStringLiteral("vpnServerConnectionError");
    } catch (const AppException &general) {
        // An AppException passes its own message through only when keyFromName accepts it.
        // Otherwise, as for any other type, control falls through to errorText below.
        if (keyFromName(general.message()))
            return general.message();
    } catch (...) {
    }
    return errorText(failure);
}

std::shared_ptr<VpnScreenState> VpnExceptionStateFactory::fromVpnConnectionException(std::exception_ptr failure,
                                                                                     std::shared_ptr<VpnScreenState> state)
{
    // Every failure state gets the same title key "vpnError"; only the message varies.
    return withError(std::move(state), QStringLiteral("vpnError"), messageOf(failure));
}

// --- container ---------------------------------------------------------------------------------------

VpnScreenBloc::Dependencies VpnScreenBloc::Dependencies::fromRegistry(ServiceLocator &registry)
{
    Dependencies d;
    d.connectToVpn = registry.get<ConnectToVpnNewUsecase>();
    d.disconnectFromVpn = registry.get<DisconnectFromVpnNewUsecase>();
    d.getVpnStatus = registry.get<GetVpnStatusUsecase>();
    d.initializeVpn = registry.get<InitializeVpnUsecase>();
    d.connectionValidation = registry.get<ConnectionValidationUsecase>();
    d.vpnConnectionValidation = registry.get<VpnConnectionValidationUsecase>();
    d.getVpnKey = registry.get<GetVpnKeyUsecase>();
    d.getSelectedRegion = registry.get<GetSelectedRegionUsecase>();
    // The two connection-time use cases are looked up anew on each call through a pointer to the
    // registry, so the registry must outlive these Dependencies.
    d.getConnectionTime = [r = &registry] { return r->get<GetConnectionTimeUsecase>(); };
    d.saveConnectionTime = [r = &registry] { return r->get<SaveConnectionTimeUsecase>(); };
    d.connectionService = registry.get<VpnConnectionService>();
    return d;
}

VpnScreenBloc::VpnScreenBloc(Dependencies dependencies, Durations durations, QObject *parent)
    : AppFeatureBloc(std::make_shared<VpnInitial>(), parent)
    , _dependencies(std::move(dependencies))
    , _durations(durations)
{
    on<VpnInitializeEvent>(&VpnScreenBloc::_onInitialize);
    on<ConnectVpnEvent>(&VpnScreenBloc::_handleConnectVpn);
    on<DisconnectVpnEvent>(&VpnScreenBloc::_handleVpnDisconnect);
    on<CancelConnectionEvent>(&VpnScreenBloc::_handleCancelConnection);
    on<VpnErrorEvent>(&VpnScreenBloc::_handleVpnError);
    on<VpnStateChangedEvent>(&VpnScreenBloc::_onVpnStateChanged);
    on<VpnConnectionStatusCheckEvent>(&VpnScreenBloc::_onVpnConnectionStatusCheck);
    // Without a connection service, the screen gets no tunnel updates and relies on the handlers'
    // own results and status checks.
    if (_dependencies.connectionService)
        _vpnStateSubscription = _dependencies.connectionService->vpnStateStream().listen(
            [this](const VpnConnectionState &value) { _onServiceState(value); });
    // Closing ends the subscription and the synchronization before anything else can arrive.
    connect(this, &BlocBase::closed, this, [this] {
        _vpnStateSubscription.cancel();
        _cancelSynchronizationTimer();
    });
}

VpnScreenBloc::~VpnScreenBloc()
{
    // close() emits closed, which cancels the subscription and the synchronization timer before
    // the members go.
    close();
}

std::shared_ptr<VpnConnected> VpnScreenBloc::_getConnectedState() const
{
    // The region is read synchronously. The time is asked for only when a provider is set;
    // otherwise the state carries no time.
    const ConnectedRegionEntity region = _dependencies.getSelectedRegion->call();
    std::optional<LocalDateTime> time;
    if (_dependencies.getConnectionTime)
        time = _dependencies.getConnectionTime()->call();
    return std::make_shared<VpnConnected>(region.emoji, region.name, time);
}

// The service's state stream. Values that would undo the pipeline's progress are held back while it runs.
void VpnScreenBloc::_onServiceState(VpnConnectionState value)
{
    // Values arriving after close are dropped, so no event is added to a closed container.
    if (isClosed())
        return;
    switch (value) {
    case VpnConnectionState::disconnected:
        // The attempts of a run tear tunnels down and start again; those drops are the run's own, up to its
        // last failure shown after a pause. A tunnel found up at start that drops while it is being
        // synchronized ends the synchronization.
        if (_running)
            return;
        _connectionState = Flow::disconnected;
        addNew<VpnStateChangedEvent>(std::make_shared<VpnDisconnected>());
        return;
    case VpnConnectionState::connected:
        // Connected values are not held back here even during a run; _onVpnStateChanged drops them
        // until _pipelineIdle allows them.
        addNew<VpnStateChangedEvent>(_getConnectedState());
        return;
    case VpnConnectionState::error:
        // The time limit of an attempt: a failure of that attempt, which the pipeline retries like any other.
        if (_running)
            return;
        _connectionState = Flow::error;
        addNew<VpnErrorEvent>(std::make_shared<VpnDisconnected>());
        return;
    case VpnConnectionState::cancelled:
        // Disconnecting rather than disconnected: a running pipeline checks for anything other
        // than connecting and stops at its next check.
        _connectionState = Flow::disconnecting;
        addNew<VpnStateChangedEvent>(std::make_shared<VpnDisconnected>());
        return;
    }
}

QCoro::Task<void> VpnScreenBloc::_onInitialize(std::shared_ptr<VpnInitializeEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // A copy kept in the coroutine frame, so the awaits below use the same use cases throughout
    // the call.
    const Dependencies dependencies = _dependencies;
    std::exception_ptr failure;
    bool up = false;
    try {
        QCoro::Task<bool> initialising = dependencies.initializeVpn->call();
        co_await initialising;
        if (!open)
            co_return;
        // The cached status is asked for here, while the periodic check in
        // _onVpnConnectionStatusCheck uses call().
        QCoro::Task<bool> asking = dependencies.getVpnStatus->cachedCall();
        up = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!open)
        co_return;
    if (failure) {
        _connectionState = Flow::error;
        emitter(VpnExceptionStateFactory::fromVpnConnectionException(failure, std::make_shared<VpnDisconnected>()));
    } else if (up) {
        emitter(VpnConnecting::connectionSynchronization());
        _synchronizing = true;
        _connectionState = Flow::connecting;
        _startSynchronizationTimer();
    } else {
        _connectionState = Flow::disconnected;
        emitter(std::make_shared<VpnDisconnected>());
    }
}

void VpnScreenBloc::_startSynchronizationTimer()
{
    // Cancelling first keeps at most one synchronization timer alive; a restart replaces the
    // pending one.
    _cancelSynchronizationTimer();
    if (isClosed())
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
        // Runs from the timer's own timeout slot, which is why _cancelSynchronizationTimer uses
        // deleteLater rather than deleting it at once.
        _cancelSynchronizationTimer();
        if (isClosed())
            return;
        _synchronizing = false;
        _connectionState = Flow::connected;
        // Sent as an event rather than emitted, so it passes through _onVpnStateChanged;
        // _synchronizing is already false there, so it is not dropped.
        addNew<VpnStateChangedEvent>(_getConnectedState());
    });
    _synchronizationTimer = timer;
    timer->start(_durations.synchronization);
}

void VpnScreenBloc::_cancelSynchronizationTimer()
{
    if (QTimer *timer = _synchronizationTimer.data()) {
        timer->stop();
        _synchronizationTimer.clear();
        timer->deleteLater();
    }
}

QCoro::Task<void> VpnScreenBloc::_handleConnectVpn(std::shared_ptr<ConnectVpnEvent> event, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // One run at a time: a second press during the internet check would start a second pipeline.
    if (_running || _connectionState == Flow::connecting || _connectionState == Flow::connected)
        co_return;
    const Dependencies dependencies = _dependencies;
    const Durations durations = _durations;
    _running = true;
    // Runs on every exit path, including each co_return, and resets the run flags. _pipelineIdle
    // becomes true again, so the service's connected values pass once the run is over.
    auto endOfRun = qScopeGuard([this, &open] {
        // Only while the container is open: after close() it may be gone.
        if (open) {
            _running = false;
            _inInternetCheck = false;
            _pipelineIdle = true;
        }
    });

    // Attempt 1's first stage is shown during the internet check, so the progress row appears at
    // once.
    emitter(VpnConnecting::configRequest(1));

    // The internet check. The cancelled flag is cleared first: a cancel of an earlier run must not turn a
    // probe of this one into "no internet".
    _inInternetCheck = true;
    _cancelledInInternetCheck = false;
    dependencies.connectionValidation->clear();
    QCoro::Task<bool> checking = hasInternet(dependencies.connectionValidation);
    const bool online = co_await checking;
    if (!open)
        co_return;
    _inInternetCheck = false;
    if (_cancelledInInternetCheck) {
        qCInfo(lcVpnFlow) << "Cancelled during the internet check";
        _connectionState = Flow::disconnected;
        emitter(std::make_shared<VpnDisconnected>());
        co_return;
    }
    if (!online) {
        qCInfo(lcVpnFlow) << "No internet connection";
        _connectionState = Flow::error;
        emitter(withError(std::make_shared<VpnDisconnected>(), QStringLiteral("noInternetConnectionError"),
                          QStringLiteral("noInternetConnectionMessageFirstScreen")));
        co_return;
    }

    // With a kMaxAttempts of 3, for example: attempts 1 and 2 fail, each is torn down and paused,
    // and _attempt goes up to 3. When attempt 3 fails, the check below shows the failure after
    // lastFailurePause.
    _attempt = 1;
    _pipelineIdle = false;
    _connectionState = Flow::connecting;
    // Whether this run has a tunnel up that it has not torn down.
    bool tunnelStarted = false;
    const std::shared_ptr<DisconnectFromVpnNewUsecase> disconnectUsecase = dependencies.disconnectFromVpn;

    while (_attempt <= VpnConnecting::kMaxAttempts) {
        dependencies.connectionValidation->clear();
        // Checked at the top of every attempt, so a cancel or disconnect between attempts ends the
        // loop with no further key request.
        if (_connectionState != Flow::connecting)
            co_return;
        const int attempt = _attempt;
        std::exception_ptr failure;

        // The key: a fresh one for every attempt. Never logged.
        emitter(VpnConnecting::configRequest(attempt));
        std::optional<QMap<QString, QString>> keyData;
        try {
            // The attempt number is passed to the key request, so each attempt asks for its own
            // key.
            QCoro::Task<QMap<QString, QString>> asking = dependencies.getVpnKey->call(attempt);
            keyData = co_await asking;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!open)
            co_return;

        if (!failure) {
            if (_connectionState != Flow::connecting)
                co_return;
            // The tunnel.
            emitter(VpnConnecting::serverConnection(attempt));
            try {
                // A false answer is turned into VpnServerConnectionError, so it takes the same
                // failure path as a thrown error.
                QCoro::Task<bool> connecting = dependencies.connectToVpn->call(event->remark, *keyData);
                tunnelStarted = co_await connecting;
                if (!tunnelStarted)
                    throw VpnServerConnectionError();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!open) {
                // The screen has gone (sign-out, a new session): nobody is left to own this tunnel.
                if (tunnelStarted) {
                    QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
                    co_await tearing;
                }
                co_return;
            }
        }

        if (!failure) {
            // Cancelled while the tunnel came up: _pipelineIdle is set true so later connected
            // values are no longer held back, and the new tunnel is torn down.
            if (_connectionState != Flow::connecting) {
                _pipelineIdle = true;
                QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
                co_await tearing;
                co_return;
            }
            // The tunnel must carry traffic.
            emitter(VpnConnecting::connectionValidation(attempt));
            bool valid = false;
            try {
                QCoro::Task<bool> validating = dependencies.vpnConnectionValidation->call();
                valid = co_await validating;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!open) {
                QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
                co_await tearing;
                co_return;
            }
            if (!failure) {
                // Only a valid tunnel lets the service's connected values through; a failed
                // validation keeps them held while the next attempt runs.
                _pipelineIdle = valid;
                // A cancel during the check ends the run whatever it answered: the cancel stops the check,
                // which then answers false, and that is not a failed tunnel.
                if (_connectionState != Flow::connecting) {
                    QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
                    co_await tearing;
                    co_return;
                }
                if (!valid)
                    failure = std::make_exception_ptr(VpnConnectionValidationError());
            }
        }

        if (!failure) {
            // Connected. A time that cannot be stored does not undo a tunnel that works: the state then
            // carries no time.
            _connectionState = Flow::connected;
            bool saved = false;
            try {
                QCoro::Task<void> saving = dependencies.saveConnectionTime()->call();
                co_await saving;
                saved = true;
            } catch (...) {
                qCWarning(lcVpnFlow).noquote() << "The connection time could not be stored:"
                                               << errorText(std::current_exception());
            }
            if (!open) {
                QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
                co_await tearing;
                co_return;
            }
            // Rebuilt without a time when saving failed, so the elapsed row does not show whatever
            // time the store still returns.
            std::shared_ptr<VpnConnected> connected = _getConnectedState();
            if (!saved)
                connected = std::make_shared<VpnConnected>(connected->emoji, connected->regionName, std::nullopt);
            qCInfo(lcVpnFlow) << "Connected on attempt" << attempt;
            emitter(connected);
            co_return;
        }

        qCInfo(lcVpnFlow).noquote() << QStringLiteral("Attempt %1 failed:").arg(attempt)
                                    << VpnExceptionStateFactory::messageOf(failure);
        // Cancelled meanwhile: the run ends here, without a further attempt or a failure the user would see.
        if (_connectionState != Flow::connecting) {
            if (tunnelStarted) {
                QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
                co_await tearing;
            }
            co_return;
        }
        // The failed attempt's tunnel is torn down and given teardownPause before the next key is
        // asked for.
        if (tunnelStarted) {
            QCoro::Task<bool> tearing = tearDown(disconnectUsecase);
            co_await tearing;
            if (!open)
                co_return;
            const std::chrono::milliseconds pause = durations.teardownPause;
            co_await QCoro::sleepFor(pause);
            if (!open)
                co_return;
            tunnelStarted = false;
        }
        if (_attempt >= VpnConnecting::kMaxAttempts) {
            // Set before the pause, and _running stays true, so service values during the pause
            // are still held back; the failure is then shown on a disconnected state.
            _connectionState = Flow::error;
            const std::chrono::milliseconds pause = durations.lastFailurePause;
            co_await QCoro::sleepFor(pause);
            if (!open)
                co_return;
            emitter(VpnExceptionStateFactory::fromVpnConnectionException(failure, std::make_shared<VpnDisconnected>()));
            co_return;
        }
        ++_attempt;
    }
}

QCoro::Task<void> VpnScreenBloc::_handleVpnDisconnect(std::shared_ptr<DisconnectVpnEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // Any synchronization is stopped first, even when the disconnect turns out to have nothing to
    // do.
    if (_synchronizing) {
        _cancelSynchronizationTimer();
        _synchronizing = false;
    }
    // Already disconnected: nothing is sent to the service and no state is emitted.
    if (_connectionState == Flow::disconnected)
        co_return;
    const Dependencies dependencies = _dependencies;
    emitter(std::make_shared<VpnDisconnecting>());
    std::exception_ptr failure;
    bool done = false;
    try {
        QCoro::Task<bool> disconnecting = dependencies.disconnectFromVpn->call();
        done = co_await disconnecting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!open)
        co_return;
    // Success needs both no exception and a true answer; anything else is treated as a failed
    // disconnect.
    if (!failure && done) {
        _connectionState = Flow::disconnected;
        emitter(std::make_shared<VpnDisconnected>());
        co_return;
    }
    // The tunnel may still be up: the screen stays on the connected state, with the error.
    _connectionState = Flow::error;
    if (!failure)
        failure = std::make_exception_ptr(VpnDisconnectionError());
    // The error is put on a connected state, so the screen keeps its disconnect control for
    // another try.
    emitter(VpnExceptionStateFactory::fromVpnConnectionException(failure, _getConnectedState()));
}

QCoro::Task<void> VpnScreenBloc::_handleCancelConnection(std::shared_ptr<CancelConnectionEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    if (_synchronizing) {
        _cancelSynchronizationTimer();
        _synchronizing = false;
    }
    // The pipeline is awaiting its internet check; only flags are set here, and the run reads
    // _cancelledInInternetCheck once the check answers.
    if (_inInternetCheck) {
        // Nothing is started yet: the run ends as soon as the check has answered, before any key is asked for.
        _cancelledInInternetCheck = true;
        _connectionState = Flow::disconnecting;
        emitter(std::make_shared<VpnDisconnecting>());
        co_return;
    }
    // Outside a connecting run, a cancel does nothing.
    if (_connectionState != Flow::connecting)
        co_return;
    const Dependencies dependencies = _dependencies;
    _connectionState = Flow::disconnecting;
    emitter(std::make_shared<VpnDisconnecting>());
    // Disposing both validation use cases ends any check in flight, which then answers false and
    // is read by the pipeline as a cancel, not a failure.
    dependencies.connectionValidation->dispose();
    dependencies.vpnConnectionValidation->dispose();
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> disconnecting = dependencies.disconnectFromVpn->call();
        // The result is ignored: only an exception counts as a failed cancel.
        co_await disconnecting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!open)
        co_return;
    if (failure) {
        _connectionState = Flow::error;
        emitter(VpnExceptionStateFactory::fromVpnConnectionException(failure, std::make_shared<VpnDisconnected>()));
        co_return;
    }
    _connectionState = Flow::disconnected;
    emitter(std::make_shared<VpnDisconnected>());
}

QCoro::Task<void> VpnScreenBloc::_handleVpnError(std::shared_ptr<VpnErrorEvent> event, Emitter emitter)
{
    // The event already carries the state to show; it is emitted unchanged.
    _connectionState = Flow::error;
    emitter(event->state);
    co_return;
}

QCoro::Task<void> VpnScreenBloc::_onVpnStateChanged(std::shared_ptr<VpnStateChangedEvent> event, Emitter emitter)
{
    std::shared_ptr<VpnScreenState> state = event->state;
    const bool disconnected = std::dynamic_pointer_cast<VpnDisconnected>(state) != nullptr;
    // While synchronizing, only a disconnected value is accepted, and it ends the synchronization;
    // others wait for the timer.
    if (_synchronizing) {
        if (!disconnected)
            co_return;
        _cancelSynchronizationTimer();
        _synchronizing = false;
    }
    if (auto connected = std::dynamic_pointer_cast<VpnConnected>(state)) {
        // The once-a-second updates must not overwrite the progress of a run.
        if (!_pipelineIdle)
            co_return;
        _connectionState = Flow::connected;
        // A connected state without a time is rebuilt from the store, so the elapsed row can use
        // the saved time.
        if (!connected->connectionTime)
            state = _getConnectedState();
    }
    emitter(state);
    co_return;
}

QCoro::Task<void> VpnScreenBloc::_onVpnConnectionStatusCheck(std::shared_ptr<VpnConnectionStatusCheckEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // While a run is under way its own checks decide; an answer from here would end it.
    if (_synchronizing || _running)
        co_return;
    const Dependencies dependencies = _dependencies;
    std::exception_ptr failure;
    bool up = false;
    try {
        QCoro::Task<bool> asking = dependencies.getVpnStatus->call();
        up = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    // A run may have started during the await; its state is left as it is.
    if (!open || _running)
        co_return;
    if (failure) {
        _connectionState = Flow::error;
        emitter(VpnExceptionStateFactory::fromVpnConnectionException(failure, std::make_shared<VpnDisconnected>()));
    } else if (up) {
        _connectionState = Flow::connected;
        emitter(_getConnectedState());
    } else {
        _connectionState = Flow::disconnected;
        emitter(std::make_shared<VpnDisconnected>());
    }
}

} // namespace vu
