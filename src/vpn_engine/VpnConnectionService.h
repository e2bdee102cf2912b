#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/platform/NetworkInterfaces.h"
#include "core/async/Lifetime.h"
#include "core/platform/ProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "domain/VpnConnectionState.h"
#include "vpn_engine/BroadcastStream.h"
#include "vpn_engine/CoreConfigSettings.h"
#include "vpn_engine/EngineDurations.h"
#include "vpn_engine/ToolDirectory.h"
#include "vpn_engine/V2rayDesktop.h"

class QTimer;

namespace vu {

// The one object that connects and disconnects the tunnel. Owns the proxy core driver, builds the core
// configuration for each attempt, limits each attempt in time and publishes connection states.
class VpnConnectionService
{
public:
    struct Dependencies
    {
        std::shared_ptr<ProcessRunner> processes;
        std::shared_ptr<SystemProxy> systemProxy;
        std::shared_ptr<NetworkInterfaces> networkInterfaces;
        CoreConfigSettings coreSettings;
        ToolDirectoryQuery toolDirectory = applicationToolDirectory;
        EngineDurations durations;
        bool coreOutlivesService = true; // see V2rayDesktop::Environment::coreOutlivesDriver
        QString coreMarkerPath;                            // see V2rayDesktop::Environment
        std::shared_ptr<ProcessInspector> processInspector; // see V2rayDesktop::Environment
        std::function<QCoro::Task<bool>()> coreListening;  // see V2rayDesktop::Environment
    };

    explicit VpnConnectionService(Dependencies dependencies);
    ~VpnConnectionService();
    VpnConnectionService(const VpnConnectionService &) = delete;
    VpnConnectionService &operator=(const VpnConnectionService &) = delete;

    BroadcastStream<VpnConnectionState> &vpnStateStream() { return _stateStream; }

    QCoro::Task<bool> initialize();
    // At start-up: takes over a core an earlier run left running, or switches off the proxy a dead one left
    // (see V2rayDesktop::adoptLeftoverCore). The first status poll then reports the tunnel up.
    QCoro::Task<bool> adoptLeftoverCore();
    QCoro::Task<bool> requestPermission();
    // One attempt with the share link `link`; `remark` is a display text the desktop does not use.
    // True: the core was started. False: the attempt failed, ran out of time or was cancelled.
    QCoro::Task<bool> connect(QString link, QString remark);
    QCoro::Task<bool> disconnect();
    bool isConnected() const { return _connected; }
    // True when a network interface's name contains "ss" or "vless".
    QCoro::Task<bool> checkOtherVpnConnections();

    void handleOnStatusChanged(const VpnConnectionStatus &status);
    void handleDesktopStatusChange(const V2rayStatus &status);

    DeviceType deviceType() const { return _deviceType; }
    bool isInitialized() const { return _initialised; }
    bool isConnecting() const { return _connecting; }
    V2rayDesktop &driver() { return *_driver; }
    // The driver's latest report (traffic totals, duration).
    const V2rayStatus &lastDesktopStatus() const { return _lastDesktopStatus; }

private:
    struct PendingResult;

    QCoro::Task<bool> _connectDesktop(QString link, std::shared_ptr<PendingResult> pending);
    void _startConnectionTimeout(std::shared_ptr<PendingResult> pending);
    void _onConnectionTimeout(std::shared_ptr<PendingResult> pending);
    void _cancelOngoingConnection();
    void _cancelConnectionTimeout();
    void _handleConnectionTimeout();

    Dependencies _dependencies;
    Lifetime _lifetime;
    bool _initialised = false;
    DeviceType _deviceType = DeviceType::desktop;
    bool _connected = false;
    bool _connecting = false;
    std::shared_ptr<PendingResult> _pending;
    std::unique_ptr<QTimer> _timeLimitTimer;
    std::unique_ptr<V2rayDesktop> _driver;
    BroadcastStream<VpnConnectionState> _stateStream;
    V2rayStatus _lastDesktopStatus;
};

} // namespace vu
