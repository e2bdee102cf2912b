#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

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
// stored session (ForceAuthorizedEvent), whichever start it came from. A session the account API refuses
// is forgotten, so that the start screen offers sign-in from then on.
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

    // Loading, then the internet check; without internet, NoInternetConnectionState and a new retry timer.
    // True when the flow goes on: there is internet and the container is still open.
    QCoro::Task<bool> _loadingThenInternet(Emitter emitter);
    void _restartRetryTimer();
    void _cancelRetryTimer();

    Dependencies _dependencies;
    std::chrono::milliseconds _networkRetryInterval;
    QPointer<QTimer> _retryTimer;
};

} // namespace vu
