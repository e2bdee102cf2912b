#pragma once

#include <QString>

#include <memory>

#include "core/state/AppFeature.h"
#include "domain/SubscriptionInfo.h"

namespace vu {

class ExitAccountUsecase;
class GetSubscriptionUsecase;
class ManageSubscriptionUsecase;
class PurchaseSubscriptionUsecase;
class ServiceLocator;

// --- events ----------------------------------------------------------------------------------------

class ProfileEvent : public AppFeatureEvent
{
};

// Shows the subscription as the account API answers now.
class ProfileLoadSubscriptionEvent : public ProfileEvent
{
};

// Signs out on this device.
class ProfileLogoutEvent : public ProfileEvent
{
};

// The same as signing out on this device: nothing is sent to the account API.
class ProfileLogoutFromAllDevicesEvent : public ProfileEvent
{
};

class ProfileManageSubscriptionEvent : public ProfileEvent
{
};

class ProfilePurchaseSubscriptionEvent : public ProfileEvent
{
};

// --- states ----------------------------------------------------------------------------------------

// Every state carries what the subscription card shows and whether it offers management (active) or
// purchase. None carries an error for the dialog: failures stay on the card.
class ProfileState : public AppFeatureState
{
public:
    ProfileState(SubscriptionInfo subscriptionInfo, bool isActive)
        : subscriptionInfo(std::move(subscriptionInfo))
        , isActive(isActive)
    { }
    const SubscriptionInfo subscriptionInfo;
    const bool isActive;
};

// A request is under way; the data is the best known so far.
class ProfileLoading : public ProfileState
{
public:
    using ProfileState::ProfileState;
};

// The data shown is known: the account API's answer, or what was known before a load that failed.
class ProfileLoaded : public ProfileState
{
public:
    using ProfileState::ProfileState;
};

// An operation failed. The screen shows `previousState` in its place, whose data it copies. It is never
// an error itself: a failure on top of an error keeps the state the first error replaced.
class ProfileError : public ProfileState
{
public:
    explicit ProfileError(std::shared_ptr<ProfileState> previousState);
    const std::shared_ptr<ProfileState> previousState;
};

// The session is gone; the screen leaves for sign-in. Final: the container emits nothing after it.
class ProfileLoggedOut : public ProfileState
{
public:
    using ProfileState::ProfileState;
};

// The name of a profile state, for logs.
QString profileStateName(const std::shared_ptr<ProfileState> &state);

// The state container of the profile screen: the subscription (first from the cache, then from the
// account API), the subscription pages, and sign-out.
//
// Handlers run side by side, as the events come. A load that fails shows what was known before it (the
// cached subscription when there is one) and never "Not active", which would tell a paying user they
// have nothing. A second sign-out while one is under way is ignored, and once signed out the container
// stays so, whatever finishes later.
class ProfileBloc : public AppFeatureBloc<ProfileEvent, ProfileState>
{
    Q_OBJECT
public:
    struct Dependencies
    {
        std::shared_ptr<ExitAccountUsecase> exitAccount;
        std::shared_ptr<GetSubscriptionUsecase> getSubscription;
        std::shared_ptr<ManageSubscriptionUsecase> manageSubscription;
        std::shared_ptr<PurchaseSubscriptionUsecase> purchaseSubscription;

        static Dependencies fromRegistry(ServiceLocator &registry);
    };

    ~ProfileBloc() override;

    bool isSigningOut() const { return _signingOut; }

protected:
    // Made with create<ProfileBloc>(...). `accountLabel`: the account service's label of the signed-in
    // account (its e-mail or another id). The first state is a ProfileLoading with the cached subscription,
    // or "NaN" values without one.
    ProfileBloc(QString accountLabel, Dependencies dependencies, QObject *parent = nullptr);
    // For containers that show given states (previews, tests of the screen).
    ProfileBloc(std::shared_ptr<ProfileState> initialState, QObject *parent = nullptr);

private:
    QCoro::Task<void> _onLoadSubscription(
        std::shared_ptr<ProfileLoadSubscriptionEvent> event, Emitter emitter);
    QCoro::Task<void> _onLogoutRequested(std::shared_ptr<ProfileLogoutEvent> event, Emitter emitter);
    QCoro::Task<void> _onLogoutFromAllDevicesRequested(
        std::shared_ptr<ProfileLogoutFromAllDevicesEvent> event, Emitter emitter);
    QCoro::Task<void> _onManageSubscription(
        std::shared_ptr<ProfileManageSubscriptionEvent> event, Emitter emitter);
    QCoro::Task<void> _onPurchaseSubscription(
        std::shared_ptr<ProfilePurchaseSubscriptionEvent> event, Emitter emitter);
    static QCoro::Task<void> _openSubscriptionPage(QCoro::Task<void> opening, Emitter emitter);

    QCoro::Task<void> _signOut(Emitter emitter);
    void _registerHandlers();

    Dependencies _dependencies;
    bool _signingOut = false;
};

} // namespace vu
