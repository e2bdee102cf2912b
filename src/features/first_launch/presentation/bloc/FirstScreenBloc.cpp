/*
 * Runs the start screen as a state container: it checks the network, then either looks up a stored
 * session (CheckAuthStatusEvent) or refreshes it and prepares the VPN engine
 * (ForceAuthorizedEvent), and emits the matching screen state. Without a network it shows
 * NoInternetConnectionState, and a repeating retry timer feeds CheckInternetConnectionEvent back
 * into the container. The `_networkFound` counter, shared by all checks, orders checks that end
 * out of turn. After every await each handler tests a lifetime guard and stops once the container
 * or its emitter is gone.
 */
#include "features/first_launch/presentation/bloc/FirstScreenBloc.h"

#include <QLoggingCategory>
#include <QTimer>

#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/errors/AppException.h"
#include "core/locator/ServiceLocator.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"

Q_LOGGING_CATEGORY(lcFirstScreen, "vovoruri.firstscreen")

namespace vu {

namespace {

// Every probe site at once; true when any of them answered. Never fails.
QCoro::Task<bool> hasInternet(std::shared_ptr<ConnectionValidationUsecase> validation)
{
    // Any exception from the probe is logged and counted as no network, so callers only ever see
    // true or false.
    try {
        QCoro::Task<bool> checking = validation->checkInternet();
        const bool online = co_await checking;
        co_return online;
    } catch (...) {
        qCWarning(lcFirstScreen).noquote() << "Internet check failed:" << errorText(std::current_exception());
    }
    co_return false;
}

// The account API refused the session that was tried: its record goes, unless a newer session has been
// stored in the meantime (a sign-in that finished while the refresh was under way). Never fails.
QCoro::Task<void> forgetRefusedSession(std::shared_ptr<VovorUriService> account, std::optional<QString> refusedToken)
{
    try {
        const std::optional<AuthorisationData> stored = account->authorisationDataStorage()->getAuthorisationData();
        // The tried token is compared with the one stored now. For example, tried "A" with "A"
        // still stored is cleared, while tried "A" with "B" stored is kept. With nothing stored,
        // or no token tried, nothing is cleared.
        if (!stored || !refusedToken || stored->refreshToken != *refusedToken)
            co_return;
        QCoro::Task<void> clearing = account->authorisationDataStorage()->clearAuthorisationData();
        co_await clearing;
        qCInfo(lcFirstScreen) << "The account refused the stored session; it is forgotten";
    } catch (...) {
        qCWarning(lcFirstScreen).noquote() << "Could not forget the refused session:"
                                           << errorText(std::current_exception());
    }
}

} // namespace

// Pulls the four services out of the registry into one bundle.
FirstScreenBloc::Dependencies FirstScreenBloc::Dependencies::fromRegistry(ServiceLocator &registry)
{
    Dependencies dependencies;
    dependencies.account = registry.get<VovorUriService>();
    dependencies.connectionValidation = registry.get<ConnectionValidationUsecase>();
    dependencies.initializeVpn = registry.get<InitializeVpnUsecase>();
    dependencies.getVpnStatus = registry.get<GetVpnStatusUsecase>();
    return dependencies;
}

// The container starts in the loading state, before any event is handled.
FirstScreenBloc::FirstScreenBloc(Dependencies dependencies, std::chrono::milliseconds networkRetryInterval, QObject *parent)
    : Bloc(std::make_shared<FirstScreenLoadingState>(), parent)
    , _dependencies(std::move(dependencies))
    , _networkRetryInterval(networkRetryInterval)
{
    // Each event type is routed to its own coroutine handler.
    on<CheckAuthStatusEvent>(&FirstScreenBloc::_onCheckAuthStatus);
    on<ForceAuthorizedEvent>(&FirstScreenBloc::_onForceAuthorized);
    on<CheckInternetConnectionEvent>(&FirstScreenBloc::_onCheckInternetConnection);
    // Closing cancels the retry timer before anything else can tick.
    connect(this, &BlocBase::closed, this, [this] { _cancelRetryTimer(); });
}

FirstScreenBloc::~FirstScreenBloc()
{
    // Closing here lets the closed connection stop the retry timer while the members it uses still
    // exist.
    close();
}

QCoro::Task<FirstScreenBloc::Internet> FirstScreenBloc::_checkInternet()
{
    const LifetimeGuard alive = _lifetime.guard();
    // The count is taken before the await so the outcome can tell whether another check found the
    // network meanwhile.
    const quint64 foundBefore = _networkFound;
    QCoro::Task<bool> checking = hasInternet(_dependencies.connectionValidation);
    const bool online = co_await checking;
    if (!alive)
        co_return Internet::Outdated;
    if (online) {
        ++_networkFound;
        co_return Internet::Found;
    }
    // Slow probes end in any order: a check that found the network while this one ran has the newer word.
    if (_networkFound != foundBefore) {
        qCInfo(lcFirstScreen) << "An internet check failed after a newer one found the network; ignored";
        co_return Internet::Outdated;
    }
    co_return Internet::Missing;
}

void FirstScreenBloc::_showNoInternet(Emitter emitter, bool restartTimer)
{
    emitter(std::make_shared<NoInternetConnectionState>());
    // The no-internet card never stays without a retry on its way.
    if (restartTimer || !isRetryScheduled())
        _restartRetryTimer();
}

QCoro::Task<bool> FirstScreenBloc::_loadingThenInternet(Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    emitter(std::make_shared<FirstScreenLoadingState>());
    QCoro::Task<Internet> checking = _checkInternet();
    const Internet internet = co_await checking;
    if (!open)
        co_return false;
    // Outdated returns false without emitting, leaving the flow to the check that found the
    // network.
    if (internet == Internet::Missing)
        _showNoInternet(emitter, true);
    co_return internet == Internet::Found;
}

QCoro::Task<void> FirstScreenBloc::_onCheckAuthStatus(std::shared_ptr<CheckAuthStatusEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // The local copy keeps the services' shared pointers alive across the awaits below.
    const Dependencies dependencies = _dependencies;
    QCoro::Task<bool> starting = _loadingThenInternet(emitter);
    if (!co_await starting)
        co_return;

    std::optional<QString> failure;
    bool stored = false;
    try {
        QCoro::Task<bool> asking = dependencies.account->checkPreviouslyAuthorisation();
        stored = co_await asking;
    } catch (...) {
        // The failure is kept as text and emitted only after the guard check, so a closed emitter
        // is never used.
        failure = errorText(std::current_exception());
    }
    if (!open)
        co_return;
    if (failure) {
        qCWarning(lcFirstScreen).noquote() << "Session lookup failed:" << *failure;
        emitter(std::make_shared<FirstScreenErrorState>(*failure));
    } else if (stored) {
        // A stored session is not trusted here: it goes through the ForceAuthorizedEvent path,
        // which runs its own loading, network check and token refresh.
        addNew<ForceAuthorizedEvent>();
    } else {
        emitter(std::make_shared<FirstScreenUnauthorizedState>());
    }
}

QCoro::Task<void> FirstScreenBloc::_onForceAuthorized(std::shared_ptr<ForceAuthorizedEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    const Dependencies dependencies = _dependencies;
    QCoro::Task<bool> starting = _loadingThenInternet(emitter);
    if (!co_await starting)
        co_return;

    const std::shared_ptr<VovorUriService> account = dependencies.account;
    // The token is read before the refresh so the refused one can be matched against whatever is
    // stored afterwards.
    const std::optional<QString> triedToken = account->refreshToken();
    bool authorised = false;
    try {
        QCoro::Task<bool> refreshing = account->checkAuthorisation();
        authorised = co_await refreshing;
    } catch (...) {
        qCWarning(lcFirstScreen).noquote() << "Session check failed:" << errorText(std::current_exception());
    }
    if (!open)
        co_return;
    if (!authorised) {
        // An exception also leaves `authorised` false, but the session is forgotten only when the
        // account reports notAuthorised. Any other failure keeps it for the next start.
        if (account->authStatus() == AuthStatus::notAuthorised) {
            QCoro::Task<void> forgetting = forgetRefusedSession(account, triedToken);
            co_await forgetting;
            if (!open)
                co_return;
        }
        emitter(std::make_shared<FirstScreenUnauthorizedState>());
        co_return;
    }

    // Preparing the VPN engine never stands in the way of the VPN screen.
    try {
        QCoro::Task<bool> initialising = dependencies.initializeVpn->call();
        const bool initialised = co_await initialising;
        // The status is asked only after a successful initialisation, and its answer is discarded.
        if (initialised) {
            QCoro::Task<bool> asking = dependencies.getVpnStatus->call();
            co_await asking;
        }
    } catch (...) {
        qCWarning(lcFirstScreen).noquote() << "VPN engine preparation failed:" << errorText(std::current_exception());
    }
    if (!open)
        co_return;
    emitter(std::make_shared<FirstScreenAuthorizedState>());
}

QCoro::Task<void> FirstScreenBloc::_onCheckInternetConnection(std::shared_ptr<CheckInternetConnectionEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // No loading state is emitted here, so the no-internet card stays up while a retry check runs.
    QCoro::Task<Internet> checking = _checkInternet();
    const Internet internet = co_await checking;
    if (!open)
        co_return;
    // Found stops the retries and takes the stored-session path. Outdated changes nothing.
    if (internet == Internet::Found) {
        _cancelRetryTimer();
        addNew<ForceAuthorizedEvent>();
    } else if (internet == Internet::Missing) {
        _showNoInternet(emitter, false);
    }
}

void FirstScreenBloc::_restartRetryTimer()
{
    _cancelRetryTimer();
    if (isClosed())
        return;
    // The timer is not single-shot, so it ticks every interval whether or not earlier checks have
    // ended. It is parented to the container.
    auto *timer = new QTimer(this);
    timer->setInterval(_networkRetryInterval);
    connect(timer, &QTimer::timeout, this, [this] {
        // Ticks still queued when the container closes add no event.
        if (!isClosed())
            addNew<CheckInternetConnectionEvent>();
    });
    _retryTimer = timer;
    timer->start();
}

void FirstScreenBloc::_cancelRetryTimer()
{
    if (QTimer *timer = _retryTimer.data()) {
        timer->stop();
        // The pointer is cleared at once so isRetryScheduled turns false now. deleteLater defers
        // the destruction to the event loop, so a timer whose timeout is being delivered is not
        // destroyed under it.
        _retryTimer.clear();
        timer->deleteLater();
    }
}

} // namespace vu
