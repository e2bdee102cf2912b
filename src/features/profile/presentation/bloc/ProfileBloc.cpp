/*
 * Runs the profile's state machine: loading the subscription, signing out, and opening the manage
 * or purchase page, each as a handler registered in the constructor. The first state is Loading,
 * seeded from the cache or from "NaN" placeholders, so the screen can show known values at once.
 * Use-case failures are caught and become a ProfileError wrapping the last shown state, so the
 * card keeps its values. ProfileLoggedOut is final, and the handlers check for it before they
 * start or emit. After each await, a LifetimeGuard is checked so that a closed bloc emits nothing.
 */
#include "features/profile/presentation/bloc/ProfileBloc.h"

#include <QLoggingCategory>

#include "core/errors/AppException.h"
#include "core/locator/ServiceLocator.h"
#include "features/profile/domain/usecases/ExitAccountUsecase.h"
#include "features/profile/domain/usecases/GetSubscriptionUsecase.h"
#include "features/profile/domain/usecases/ManageSubscriptionUsecase.h"
#include "features/profile/domain/usecases/PurchaseSubscriptionUsecase.h"

Q_LOGGING_CATEGORY(lcProfile, "vovoruri.profile")

namespace vu {

namespace {

// The placeholder for unknown values. The screen compares formattedEndAt with the same text.
const QString kNaN = QStringLiteral("NaN");

using StatePtr = std::shared_ptr<ProfileState>;

// The state the screen shows for `state`: an error shows the state it replaced.
StatePtr shownState(const StatePtr &state)
{
    // Unwraps only one level. That is enough because ProfileError never stores another error.
    if (auto error = std::dynamic_pointer_cast<ProfileError>(state))
        return error->previousState;
    return state;
}

bool isFinal(const StatePtr &state)
{
    return std::dynamic_pointer_cast<ProfileLoggedOut>(state) != nullptr;
}

// Nothing known: the first frame's values when no subscription is cached.
SubscriptionInfo unknownSubscription(const QString &accountLabel)
{
    SubscriptionInfo info;
    // Lower-cased, as the use case does with the service's e-mail.
    info.email = accountLabel.toLower();
    info.name = kNaN;
    info.formattedEndAt = kNaN;
    info.endAt = kNaN;
    return info;
}

// The cached subscription; a cache that cannot be read counts as none. Never throws.
std::optional<SubscriptionInfo> cachedSubscription(
    const std::shared_ptr<GetSubscriptionUsecase> &getSubscription)
{
    // A bloc without this use case has no cache to read.
    if (!getSubscription)
        return std::nullopt;
    try {
        // Any exception type is caught, logged through errorText and treated as an empty cache.
        return getSubscription->cachedCall();
    } catch (...) {
        qCWarning(lcProfile).noquote()
            << "The cached subscription cannot be read:" << errorText(std::current_exception());
    }
    return std::nullopt;
}

// What a failed load leaves on the card: what was known before it, never the loading marks. When the load
// began with nothing known, the cache gets a second look (another request may have filled it since).
StatePtr knownBeforeFailedLoad(
    const StatePtr &current, const std::shared_ptr<GetSubscriptionUsecase> &getSubscription)
{
    const StatePtr shown = shownState(current);
    SubscriptionInfo info = shown->subscriptionInfo;
    bool active = shown->isActive;
    // If the cache is still empty, the "NaN" placeholders come back inside a Loaded state. The
    // card then shows them as values, not as loading dots.
    if (std::dynamic_pointer_cast<ProfileLoading>(shown) && info.formattedEndAt == kNaN) {
        if (const std::optional<SubscriptionInfo> cached = cachedSubscription(getSubscription)) {
            info = *cached;
            active = cached->isActive();
        }
    }
    // Always Loaded, so the error that wraps it never brings the dots back.
    return std::make_shared<ProfileLoaded>(info, active);
}

StatePtr initialState(
    const QString &accountLabel, const std::shared_ptr<GetSubscriptionUsecase> &getSubscription)
{
    const std::optional<SubscriptionInfo> cached = cachedSubscription(getSubscription);
    const SubscriptionInfo info = cached ? *cached : unknownSubscription(accountLabel);
    // Active only when a cached subscription exists and says it is active.
    return std::make_shared<ProfileLoading>(info, cached && cached->isActive());
}

} // namespace

ProfileError::ProfileError(std::shared_ptr<ProfileState> previousState)
    : ProfileState(shownState(previousState)->subscriptionInfo, shownState(previousState)->isActive)
    , previousState(shownState(previousState))
{ }

QString profileStateName(const std::shared_ptr<ProfileState> &state)
{
    if (std::dynamic_pointer_cast<ProfileLoading>(state))
        return QStringLiteral("Loading");
    if (std::dynamic_pointer_cast<ProfileLoaded>(state))
        return QStringLiteral("Loaded");
    if (std::dynamic_pointer_cast<ProfileError>(state))
        return QStringLiteral("Error");
    if (std::dynamic_pointer_cast<ProfileLoggedOut>(state))
        return QStringLiteral("LoggedOut");
    // Returned for any state that is none of the four types above.
    return QStringLiteral("?");
}

// Pulls all four use cases from the registry; nothing is checked for null here.
ProfileBloc::Dependencies ProfileBloc::Dependencies::fromRegistry(ServiceLocator &registry)
{
    Dependencies dependencies;
    dependencies.exitAccount = registry.get<ExitAccountUsecase>();
    dependencies.getSubscription = registry.get<GetSubscriptionUsecase>();
    dependencies.manageSubscription = registry.get<ManageSubscriptionUsecase>();
    dependencies.purchaseSubscription = registry.get<PurchaseSubscriptionUsecase>();
    return dependencies;
}

ProfileBloc::ProfileBloc(QString accountLabel, Dependencies dependencies, QObject *parent)
    : AppFeatureBloc(initialState(accountLabel, dependencies.getSubscription), parent)
    , _dependencies(std::move(dependencies))
{
    _registerHandlers();
}

// This constructor registers no handlers and leaves _dependencies empty.
ProfileBloc::ProfileBloc(std::shared_ptr<ProfileState> initialState, QObject *parent)
    : AppFeatureBloc(std::move(initialState), parent)
{ }

ProfileBloc::~ProfileBloc()
{
    // Closing here means a guard taken by a running handler no longer reports the bloc as open.
    close();
}

void ProfileBloc::_registerHandlers()
{
    on<ProfileLoadSubscriptionEvent>(&ProfileBloc::_onLoadSubscription);
    on<ProfileLogoutEvent>(&ProfileBloc::_onLogoutRequested);
    on<ProfileLogoutFromAllDevicesEvent>(&ProfileBloc::_onLogoutFromAllDevicesRequested);
    on<ProfileManageSubscriptionEvent>(&ProfileBloc::_onManageSubscription);
    on<ProfilePurchaseSubscriptionEvent>(&ProfileBloc::_onPurchaseSubscription);
}

QCoro::Task<void> ProfileBloc::_onLoadSubscription(
    std::shared_ptr<ProfileLoadSubscriptionEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    if (isFinal(emitter.state()))
        co_return;
    const std::shared_ptr<GetSubscriptionUsecase> getSubscription = _dependencies.getSubscription;
    const StatePtr before = emitter.state();
    // The new Loading state keeps the earlier values. A reload therefore shows the old plan and
    // date, and dots appear only while the "NaN" placeholders are still in place.
    emitter(std::make_shared<ProfileLoading>(before->subscriptionInfo, before->isActive));

    std::optional<SubscriptionInfo> info;
    std::exception_ptr failure;
    try {
        QCoro::Task<SubscriptionInfo> asking = getSubscription->call();
        info = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    // While the request was in flight the bloc may have closed or signed out; in either case the
    // answer is dropped.
    if (!open || isFinal(emitter.state()))
        co_return;
    // info is empty only when the request threw.
    if (info) {
        emitter(std::make_shared<ProfileLoaded>(*info, info->isActive()));
        co_return;
    }
    qCWarning(lcProfile).noquote() << "The subscription could not be loaded:" << errorText(failure);
    // The state is read after the await, so the error wraps whatever is current now.
    emitter(std::make_shared<ProfileError>(knownBeforeFailedLoad(emitter.state(), getSubscription)));
}

QCoro::Task<void> ProfileBloc::_onLogoutRequested(std::shared_ptr<ProfileLogoutEvent>, Emitter emitter)
{
    return _signOut(std::move(emitter));
}

QCoro::Task<void> ProfileBloc::_onLogoutFromAllDevicesRequested(
    std::shared_ptr<ProfileLogoutFromAllDevicesEvent>, Emitter emitter)
{
    // Signing out elsewhere is the account service's business; this device can only forget its session.
    return _signOut(std::move(emitter));
}

QCoro::Task<void> ProfileBloc::_signOut(Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // One sign-out at a time: a second press while the first runs would stop the tunnel twice and leave
    // twice.
    if (_signingOut || isFinal(emitter.state()))
        co_return;
    _signingOut = true;
    const std::shared_ptr<ExitAccountUsecase> exitAccount = _dependencies.exitAccount;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> exiting = exitAccount->call();
        co_await exiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!open)
        co_return;
    // The flag is cleared before emitting, so a retry after a failed sign-out is accepted.
    _signingOut = false;
    const StatePtr current = emitter.state();
    if (failure) {
        qCWarning(lcProfile).noquote() << "Sign-out failed:" << errorText(failure);
        // A failure keeps the card's values and leaves the screen in place.
        emitter(std::make_shared<ProfileError>(current));
        co_return;
    }
    // The values are carried into LoggedOut; the screen's onState reacts to it by leaving for
    // sign-in.
    emitter(std::make_shared<ProfileLoggedOut>(current->subscriptionInfo, current->isActive));
}

QCoro::Task<void> ProfileBloc::_onManageSubscription(
    std::shared_ptr<ProfileManageSubscriptionEvent>, Emitter emitter)
{
    // The use case is called right here. The handler below only awaits the task it returns.
    return _openSubscriptionPage(_dependencies.manageSubscription->call(), std::move(emitter));
}

QCoro::Task<void> ProfileBloc::_onPurchaseSubscription(
    std::shared_ptr<ProfilePurchaseSubscriptionEvent>, Emitter emitter)
{
    return _openSubscriptionPage(_dependencies.purchaseSubscription->call(), std::move(emitter));
}

// Manage and purchase both open a page: a refusal is the use case's to log; only a failure shows.
QCoro::Task<void> ProfileBloc::_openSubscriptionPage(QCoro::Task<void> opening, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    std::exception_ptr failure;
    try {
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // Success emits nothing, and neither does a refused open, since that finishes without an
    // exception.
    if (!open || !failure || isFinal(emitter.state()))
        co_return;
    qCWarning(lcProfile).noquote() << "The subscription page could not be opened:" << errorText(failure);
    emitter(std::make_shared<ProfileError>(emitter.state()));
}

} // namespace vu
