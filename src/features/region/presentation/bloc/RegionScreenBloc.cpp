/*
 * Implements the region screen's state container. It opens on the cached catalogue, stored region
 * and cached protocol, and has one coroutine handler per event that loads the catalogue or stores
 * a choice through a use case. Each handler awaits the use case, checks its lifetime guard, then
 * builds its result from the state current at that moment, so handlers running side by side keep
 * each other's emissions. Any failure goes through one path that logs it and emits an error state.
 */
#include "features/region/presentation/bloc/RegionScreenBloc.h"

#include <QLoggingCategory>
#include <QStringList>

#include "core/locator/ServiceLocator.h"
#include "features/region/domain/errors/RegionErrors.h"
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "features/region/domain/usecases/SelectRegionUsecase.h"
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"

Q_LOGGING_CATEGORY(lcRegionFlow, "vovoruri.region")

namespace vu {

namespace {

// Opens as a selecting state whose selecting and stored ids are both the stored choice, so that
// region is marked before any load; catalogue and protocol come from the use cases' caches without
// waiting.
std::shared_ptr<RegionScreenState> initialState(const RegionScreenBloc::Dependencies &dependencies)
{
    return std::make_shared<RegionSellectingState>(dependencies.getLastSelectedCountryId->call(),
                                                   dependencies.loadAvailableRegions->cachedCall(),
                                                   dependencies.getLastSelectedCountryId->call(),
                                                   dependencies.selectVpnProtocol->getCachedProtocol());
}

// A failure of the region domain shows its message key; any other failure its text form.
QString errorMessage(std::exception_ptr failure)
{
    // Rethrows the captured failure to sort it by type; it is reached only from handlers that
    // caught something, so the pointer is never empty here.
    try {
        std::rethrow_exception(failure);
    } catch (const DomainError &error) {
        return error.message();
    } catch (...) {
    }
    return errorText(failure);
}

} // namespace

std::shared_ptr<RegionLoadingErrorState> RegionLoadingErrorState::after(QString message,
                                                                         std::shared_ptr<RegionScreenState> current)
{
    // Collapses chains. Example: Selected de, then error A, then error B gives B with
    // previousState Selected de, so an error never wraps an error.
    if (auto error = std::dynamic_pointer_cast<RegionLoadingErrorState>(current))
        current = error->previousState;
    return std::make_shared<RegionLoadingErrorState>(std::move(message), std::move(current));
}

QString describeRegionState(const std::shared_ptr<RegionScreenState> &state)
{
    if (!state)
        return QStringLiteral("none");
    QString head;
    if (auto selected = std::dynamic_pointer_cast<RegionSelectedState>(state))
        head = QStringLiteral("Selected ") + selected->selectedCountryId;
    else if (auto selecting = std::dynamic_pointer_cast<RegionSellectingState>(state))
        head = QStringLiteral("Selecting %1 (stored %2)").arg(selecting->selectingCountryId, selecting->lastSelectedCountryId);
    else if (auto error = std::dynamic_pointer_cast<RegionLoadingErrorState>(state))
        head = QStringLiteral("Error: ") + error->message;
    else
        head = QStringLiteral("?");
    QStringList ids;
    // Ids in catalogue order, giving for example "Selected de | <protocol name> | [de,nl]".
    for (const RegionEntity &region : state->regions)
        ids.append(region.id);
    return QStringLiteral("%1 | %2 | [%3]").arg(head, displayName(state->protocol), ids.join(QLatin1Char(',')));
}

RegionScreenBloc::Dependencies RegionScreenBloc::Dependencies::fromRegistry(ServiceLocator &registry)
{
    Dependencies dependencies;
    dependencies.loadAvailableRegions = registry.get<LoadAvailableRegionsUsecase>();
    dependencies.selectRegion = registry.get<SelectRegionUsecase>();
    dependencies.selectVpnProtocol = registry.get<SelectVpnProtocolUsecase>();
    dependencies.getLastSelectedCountryId = registry.get<GetLastSelectedCountryIdUsecase>();
    return dependencies;
}

// initialState reads the parameter before it is moved into _dependencies, since the base is built
// first.
RegionScreenBloc::RegionScreenBloc(Dependencies dependencies, QObject *parent)
    : Bloc(initialState(dependencies), parent)
    , _dependencies(std::move(dependencies))
{
    on<LoadAvailableCountriesEvent>(&RegionScreenBloc::_onLoadAvailableCountries);
    on<SelectCountryEvent>(&RegionScreenBloc::_onSelectCountry);
    on<SelectVpnProtocolEvent>(&RegionScreenBloc::_onSelectVpnProtocol);
}

RegionScreenBloc::~RegionScreenBloc()
{
    // Runs in the destructor body, while _dependencies is still alive.
    close();
}

void RegionScreenBloc::_emitError(const Emitter &emitter, std::exception_ptr failure)
{
    // Builds the error state on whatever state is current when the failure is handled, not the
    // state the handler started from.
    const QString message = errorMessage(failure);
    qCWarning(lcRegionFlow).noquote() << "Region screen failure:" << message;
    emitter(RegionLoadingErrorState::after(message, emitter.state()));
}

QCoro::Task<void> RegionScreenBloc::_onLoadAvailableCountries(std::shared_ptr<LoadAvailableCountriesEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // The copied shared pointers live in the coroutine frame, so the use cases stay held across
    // the suspension even if the container goes.
    const Dependencies dependencies = _dependencies;
    const std::shared_ptr<RegionScreenState> started = emitter.state();
    // Interim state: the stored choice is marked on the cached catalogue while the full load runs.
    emitter(std::make_shared<RegionSellectingState>(started->lastSelectedCountryId,
                                                    dependencies.loadAvailableRegions->cachedCall(),
                                                    started->lastSelectedCountryId, started->protocol));

    QList<RegionEntity> regions;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<RegionEntity>> loading = dependencies.loadAvailableRegions->call();
        regions = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the guard is closed, nothing is emitted, neither result nor error.
    if (!open)
        co_return;
    if (failure) {
        _emitError(emitter, failure);
        co_return;
    }
    // Read again because a SelectCountryEvent may have stored another id meanwhile; the protocol
    // likewise comes from the state current now.
    const QString stored = dependencies.getLastSelectedCountryId->call();
    emitter(std::make_shared<RegionSelectedState>(stored, std::move(regions), stored, emitter.state()->protocol));
}

QCoro::Task<void> RegionScreenBloc::_onSelectCountry(std::shared_ptr<SelectCountryEvent> event, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    const Dependencies dependencies = _dependencies;
    const std::shared_ptr<RegionScreenState> started = emitter.state();
    // The tapped id is marked at once; the catalogue and the stored id stay as they were until
    // storing ends.
    emitter(std::make_shared<RegionSellectingState>(event->countryId, started->regions, started->lastSelectedCountryId,
                                                    started->protocol));

    std::exception_ptr failure;
    try {
        QCoro::Task<void> storing = dependencies.selectRegion->call(event->countryId);
        co_await storing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!open)
        co_return;
    if (failure) {
        _emitError(emitter, failure);
        co_return;
    }
    // What was stored, read back: with no catalogue held, a tapped country is stored as "fastest".
    const QString stored = dependencies.getLastSelectedCountryId->call();
    // Catalogue and protocol come from the state at the end, so a load or protocol change that
    // finished meanwhile is kept.
    const std::shared_ptr<RegionScreenState> current = emitter.state();
    emitter(std::make_shared<RegionSelectedState>(stored, current->regions, stored, current->protocol));
}

QCoro::Task<void> RegionScreenBloc::_onSelectVpnProtocol(std::shared_ptr<SelectVpnProtocolEvent> event, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    const Dependencies dependencies = _dependencies;
    // No interim state: the protocol shown changes only once storing succeeds, and on failure the
    // error state keeps the old one.
    const VpnProtocol protocol = event->protocol;

    std::exception_ptr failure;
    try {
        QCoro::Task<void> storing = dependencies.selectVpnProtocol->call(protocol);
        co_await storing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!open)
        co_return;
    if (failure) {
        _emitError(emitter, failure);
        co_return;
    }

    // Read after storing, so it is the cache as it stands once the new protocol is stored.
    const QList<RegionEntity> regions = dependencies.loadAvailableRegions->cachedCall();
    std::shared_ptr<RegionScreenState> current = emitter.state();
    // The new protocol is stored and in use: an error state gives way to the state before it, now for the
    // new protocol, so that the screen does not go on marking the old one. When that state was a region
    // being stored whose storing failed, the stored choice is shown instead: nothing is being stored any more.
    const QString stored = dependencies.getLastSelectedCountryId->call();
    if (auto error = std::dynamic_pointer_cast<RegionLoadingErrorState>(current)) {
        current = error->previousState;
        auto failed = std::dynamic_pointer_cast<RegionSellectingState>(current);
        // Example: storing nl failed while de is stored, so Selecting nl becomes Selected de. A
        // selecting state whose id is the stored one, such as the load's interim state, stays
        // selecting.
        if (failed && failed->selectingCountryId != stored)
            current = std::make_shared<RegionSelectedState>(stored, failed->regions, stored, failed->protocol);
    }
    if (std::dynamic_pointer_cast<RegionSelectedState>(current)) {
        emitter(std::make_shared<RegionSelectedState>(stored, regions, stored, protocol));
    } else if (auto selecting = std::dynamic_pointer_cast<RegionSellectingState>(current)) {
        // A selecting state keeps its id as still being stored; a state of any other type leads to
        // no emission.
        emitter(std::make_shared<RegionSellectingState>(selecting->selectingCountryId, regions, stored, protocol));
    }
}

} // namespace vu
