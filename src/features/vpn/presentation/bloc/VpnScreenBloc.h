#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/AppFeature.h"
#include "domain/VpnConnectionState.h"
#include "vpn_engine/BroadcastStream.h"
#include "vpn_engine/LocalDateTime.h"

class QTimer;

namespace vu {

class ConnectToVpnNewUsecase;
class ConnectionValidationUsecase;
class DisconnectFromVpnNewUsecase;
class GetConnectionTimeUsecase;
class GetSelectedRegionUsecase;
class GetVpnKeyUsecase;
class GetVpnStatusUsecase;
class InitializeVpnUsecase;
class SaveConnectionTimeUsecase;
class ServiceLocator;
class VpnConnectionService;
class VpnConnectionValidationUsecase;

// --- states ----------------------------------------------------------------------------------------

class VpnScreenState : public AppFeatureState
{
};

// The start state, until the first answer about the tunnel.
class VpnInitial : public VpnScreenState
{
};

// A stage of connecting: attempt `attempt` of `maxAttempts`, the stage's message key. Made only through
// the four constructors; each gives its own kind.
class VpnConnecting : public VpnScreenState
{
public:
    static constexpr int kMaxAttempts = 3;

    static std::shared_ptr<VpnConnecting> configRequest(int attempt);
    static std::shared_ptr<VpnConnecting> serverConnection(int attempt);
    static std::shared_ptr<VpnConnecting> connectionValidation(int attempt);
    // The tunnel was found up when the screen was built: -1 of -1, no stage text.
    static std::shared_ptr<VpnConnecting> connectionSynchronization();

    const int attempt;
    const int maxAttempts;
    const QString stageKey;

protected:
    VpnConnecting(int attempt, int maxAttempts, QString stageKey)
        : attempt(attempt)
        , maxAttempts(maxAttempts)
        , stageKey(std::move(stageKey))
    {
    }
};

class VpnConfigurationRequest : public VpnConnecting
{
public:
    explicit VpnConfigurationRequest(int attempt)
        : VpnConnecting(attempt, kMaxAttempts, QStringLiteral("vpnConfigRequest"))
    {
    }
};

class VpnServerConnection : public VpnConnecting
{
public:
    explicit VpnServerConnection(int attempt)
        : VpnConnecting(attempt, kMaxAttempts, QStringLiteral("vpnServerConnection"))
    {
    }
};

class VpnConnectionValidation : public VpnConnecting
{
public:
    explicit VpnConnectionValidation(int attempt)
        : VpnConnecting(attempt, kMaxAttempts, QStringLiteral("vpnConnectionValidation"))
    {
    }
};

class VpnConnectionSynchronization : public VpnConnecting
{
public:
    VpnConnectionSynchronization()
        : VpnConnecting(-1, -1, QString())
    {
    }
};

// The tunnel is up: the region in use (its name is a message key or a ready text) and when the tunnel was
// last proved to work (none when that is not known).
class VpnConnected : public VpnScreenState
{
public:
    VpnConnected(QString emoji, QString regionName, std::optional<LocalDateTime> connectionTime)
        : emoji(std::move(emoji))
        , regionName(std::move(regionName))
        , connectionTime(std::move(connectionTime))
    {
    }
    const QString emoji;
    const QString regionName;
    const std::optional<LocalDateTime> connectionTime;
};

class VpnDisconnecting : public VpnScreenState
{
};

class VpnDisconnected : public VpnScreenState
{
};

// --- events ----------------------------------------------------------------------------------------

class VpnScreenEvent : public AppFeatureEvent
{
};

class VpnInitializeEvent : public VpnScreenEvent
{
};

// `remark`: the translated text of vovorUriConnected.
class ConnectVpnEvent : public VpnScreenEvent
{
public:
    explicit ConnectVpnEvent(QString remark)
        : remark(std::move(remark))
    {
    }
    const QString remark;
};

class DisconnectVpnEvent : public VpnScreenEvent
{
};

class CancelConnectionEvent : public VpnScreenEvent
{
};

// A state to show, from the connection service's state stream.
class VpnErrorEvent : public VpnScreenEvent
{
public:
    explicit VpnErrorEvent(std::shared_ptr<VpnScreenState> state)
        : state(std::move(state))
    {
    }
    const std::shared_ptr<VpnScreenState> state;
};

class VpnStateChangedEvent : public VpnScreenEvent
{
public:
    explicit VpnStateChangedEvent(std::shared_ptr<VpnScreenState> state)
        : state(std::move(state))
    {
    }
    const std::shared_ptr<VpnScreenState> state;
};

// The screen's status poll, and a tap on the logo.
class VpnConnectionStatusCheckEvent : public VpnScreenEvent
{
};

// --- failures ----------------------------------------------------------------------------------------

// Turns a failure of the VPN flow into the error a state carries: title "vpnError", and as the body the
// message key of the failure's kind, the message of a general failure that names a key, or else the
// failure's text form.
struct VpnExceptionStateFactory
{
    static std::shared_ptr<VpnScreenState> fromVpnConnectionException(std::exception_ptr failure,
                                                                      std::shared_ptr<VpnScreenState> state);
    // The body key (or text) for `failure`.
    static QString messageOf(std::exception_ptr failure);
};

// --- container ---------------------------------------------------------------------------------------

// The state container of the VPN screen: the connect pipeline (internet check, then up to three attempts,
// each with a fresh key, the tunnel, its validation and the connection time), disconnect, cancel, the
// status check and the connection service's state stream.
//
// One run of the pipeline at a time: from the press until its end, a second connect is ignored and the
// status check is skipped; a cancel during the internet check is kept and ends the run before any key is
// asked for. The tunnel belongs to the connection service and outlives the container, except one that a
// run started and had not finished when the container was closed: that run tears it down.
class VpnScreenBloc : public AppFeatureBloc<VpnScreenEvent, VpnScreenState>
{
    Q_OBJECT
public:
    // The flow's own view of the connection (the proxy core driver has a smaller one of the same name).
    enum class ConnectionState { initial, connecting, connected, disconnecting, disconnected, error };
    Q_ENUM(ConnectionState)

    struct Dependencies
    {
        std::shared_ptr<ConnectToVpnNewUsecase> connectToVpn;
        std::shared_ptr<DisconnectFromVpnNewUsecase> disconnectFromVpn;
        std::shared_ptr<GetVpnStatusUsecase> getVpnStatus;
        std::shared_ptr<InitializeVpnUsecase> initializeVpn;
        std::shared_ptr<ConnectionValidationUsecase> connectionValidation;
        std::shared_ptr<VpnConnectionValidationUsecase> vpnConnectionValidation;
        std::shared_ptr<GetVpnKeyUsecase> getVpnKey;
        std::shared_ptr<GetSelectedRegionUsecase> getSelectedRegion;
        // Built anew at each use, as the registry hands them out.
        std::function<std::shared_ptr<GetConnectionTimeUsecase>()> getConnectionTime;
        std::function<std::shared_ptr<SaveConnectionTimeUsecase>()> saveConnectionTime;
        // Whose state stream the container listens to (none: no stream).
        std::shared_ptr<VpnConnectionService> connectionService;

        static Dependencies fromRegistry(ServiceLocator &registry);
    };

    struct Durations
    {
        // After tearing down the tunnel of a failed attempt.
        std::chrono::milliseconds teardownPause {100};
        // Before the failure of the last attempt is shown.
        std::chrono::milliseconds lastFailurePause {200};
        // The tunnel was found up at start: how long connected updates are held back.
        std::chrono::milliseconds synchronization {2000};

        static Durations production() { return {}; }
    };

    ~VpnScreenBloc() override;

    ConnectionState connectionState() const { return _connectionState; }
    int attempt() const { return _attempt; }
    bool isPipelineIdle() const { return _pipelineIdle; }
    bool isSynchronizing() const { return _synchronizing; }
    // From the press of connect until the run has ended, internet check included.
    bool isRunning() const { return _running; }

protected:
    // Made with create<VpnScreenBloc>(...).
    explicit VpnScreenBloc(Dependencies dependencies, Durations durations = Durations::production(),
                           QObject *parent = nullptr);

    // A VpnConnected for the region in use and the stored connection time.
    std::shared_ptr<VpnConnected> _getConnectedState() const;

private:
    QCoro::Task<void> _onInitialize(std::shared_ptr<VpnInitializeEvent> event, Emitter emitter);
    QCoro::Task<void> _handleConnectVpn(std::shared_ptr<ConnectVpnEvent> event, Emitter emitter);
    QCoro::Task<void> _handleVpnDisconnect(std::shared_ptr<DisconnectVpnEvent> event, Emitter emitter);
    QCoro::Task<void> _handleCancelConnection(std::shared_ptr<CancelConnectionEvent> event, Emitter emitter);
    QCoro::Task<void> _handleVpnError(std::shared_ptr<VpnErrorEvent> event, Emitter emitter);
    QCoro::Task<void> _onVpnStateChanged(std::shared_ptr<VpnStateChangedEvent> event, Emitter emitter);
    QCoro::Task<void> _onVpnConnectionStatusCheck(std::shared_ptr<VpnConnectionStatusCheckEvent> event, Emitter emitter);

    void _onServiceState(VpnConnectionState value);
    void _startSynchronizationTimer();
    void _cancelSynchronizationTimer();

    Dependencies _dependencies;
    Durations _durations;
    ConnectionState _connectionState = ConnectionState::initial;
    int _attempt = 0;
    bool _pipelineIdle = true;
    bool _synchronizing = false;
    QPointer<QTimer> _synchronizationTimer;
    bool _running = false;
    bool _inInternetCheck = false;
    bool _cancelledInInternetCheck = false;
    BroadcastStream<VpnConnectionState>::Subscription _vpnStateSubscription;
};

// A short name of a VPN screen state, for logs and tests ("VpnServerConnection(2/3)").
QString vpnScreenStateName(const std::shared_ptr<VpnScreenState> &state);

} // namespace vu
