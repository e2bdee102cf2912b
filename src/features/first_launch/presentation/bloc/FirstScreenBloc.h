#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

#include "core/async/Lifetime.h"
#include "core/state/Bloc.h"

class QTimer;

namespace vu {

class ConnectionValidationUsecase;
class GetVpnStatusUsecase;
class InitializeVpnUsecase;
class ServiceLocator;
class VovorUriService;

// --- events ----------------------------------------------------------------------------------------

class FirstScreenEvent
{
public:
    virtual ~FirstScreenEvent() = default;
};

// The plain start: is there a network, and a stored session?
class CheckAuthStatusEvent : public FirstScreenEvent
{
};

// The way in with a stored session: network, token refresh, VPN engine.
class ForceAuthorizedEvent : public FirstScreenEvent
{
};

// A tick of the network retry timer.
class CheckInternetConnectionEvent : public FirstScreenEvent
{
};

// --- states ----------------------------------------------------------------------------------------

class FirstScreenState
{
public:
    virtual ~FirstScreenState() = default;
};

class FirstScreenLoadingState : public FirstScreenState
{
};

class FirstScreenAuthorizedState : public FirstScreenState
{
};

class FirstScreenUnauthorizedState : public FirstScreenState
{
};

class NoInternetConnectionState : public FirstScreenState
{
};

class FirstScreenErrorState : public FirstScreenState
{
public:
    explicit FirstScreenErrorState(QString error)
        : error(std::move(error))
    {
    }
    const QString error;
};

// The state container of the start screen: network first, then the session, then the VPN engine.
//
// Without a network it emits NoInternetConnectionState and asks again every retry interval, without
// waiting for a check still under way; the first check that finds the network takes the way in with a
// stored session (ForceAuthorizedEvent), whichever start it came from. Probes may take longer than the
// interval, so checks end in any order: a failed check during which another check found the network is
// outdated and changes nothing, and whenever the no-internet state is shown a retry is scheduled. A
// session the account API refuses is forgotten, so that the start screen offers sign-in from then on.
class FirstScreenBloc : public Bloc<FirstScreenEvent, FirstScreenState>
{
    Q_OBJECT
public:
    struct Dependencies
    {
        std::shared_ptr<VovorUriService> account;
        std::shared_ptr<ConnectionValidationUsecase> connectionValidation;
        std::shared_ptr<InitializeVpnUsecase> initializeVpn;
        std::shared_ptr<GetVpnStatusUsecase> getVpnStatus;

        static Dependencies fromRegistry(ServiceLocator &registry);
    };

    explicit FirstScreenBloc(Dependencies dependencies, std::chrono::milliseconds networkRetryInterval,
                             QObject *parent = nullptr);
    ~FirstScreenBloc() override;

    // The retry timer, present only while a retry is scheduled.
    bool isRetryScheduled() const { return !_retryTimer.isNull(); }

private:
    QCoro::Task<void> _onCheckAuthStatus(std::shared_ptr<CheckAuthStatusEvent> event, Emitter emitter);
    QCoro::Task<void> _onForceAuthorized(std::shared_ptr<ForceAuthorizedEvent> event, Emitter emitter);
    QCoro::Task<void> _onCheckInternetConnection(std::shared_ptr<CheckInternetConnectionEvent> event, Emitter emitter);

    enum class Internet { Found, Missing, Outdated };
    // One internet check; Outdated when it failed while another check found the network (or the
    // container went). Never fails.
    QCoro::Task<Internet> _checkInternet();
    // NoInternetConnectionState, with a retry timer: a new one, or the running one kept.
    void _showNoInternet(Emitter emitter, bool restartTimer);
    // Loading, then the internet check; without internet, NoInternetConnectionState and a new retry timer.
    // True when the flow goes on: there is internet and the container is still open.
    QCoro::Task<bool> _loadingThenInternet(Emitter emitter);
    void _restartRetryTimer();
    void _cancelRetryTimer();

    Dependencies _dependencies;
    std::chrono::milliseconds _networkRetryInterval;
    QPointer<QTimer> _retryTimer;
    quint64 _networkFound = 0; // how many checks have found the network
    Lifetime _lifetime; // last: its guards report the container gone before any member is destroyed
};

} // namespace vu
