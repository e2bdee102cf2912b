#pragma once

#include <QList>
#include <QString>

#include <memory>

#include "core/state/Bloc.h"
#include "domain/RegionEntity.h"
#include "domain/VpnProtocol.h"

namespace vu {

class GetLastSelectedCountryIdUsecase;
class LoadAvailableRegionsUsecase;
class SelectRegionUsecase;
class SelectVpnProtocolUsecase;
class ServiceLocator;

// --- events ----------------------------------------------------------------------------------------

class RegionScreenEvent
{
public:
    virtual ~RegionScreenEvent() = default;
};

// Loads the catalogue: first what is known, then the account API's.
class LoadAvailableCountriesEvent : public RegionScreenEvent
{
};

// The user tapped a region, or the fastest choice ("fastest").
class SelectCountryEvent : public RegionScreenEvent
{
public:
    explicit SelectCountryEvent(QString countryId)
        : countryId(std::move(countryId))
    {
    }
    const QString countryId;
};

// The user tapped a protocol.
class SelectVpnProtocolEvent : public RegionScreenEvent
{
public:
    explicit SelectVpnProtocolEvent(VpnProtocol protocol)
        : protocol(protocol)
    {
    }
    const VpnProtocol protocol;
};

// --- states ----------------------------------------------------------------------------------------

// What every state carries: the catalogue to show, the region id stored for the protocol ("fastest" when
// none) and the protocol shown as chosen.
class RegionScreenState
{
public:
    RegionScreenState(QList<RegionEntity> regions, QString lastSelectedCountryId, VpnProtocol protocol)
        : regions(std::move(regions))
        , lastSelectedCountryId(std::move(lastSelectedCountryId))
        , protocol(protocol)
    {
    }
    virtual ~RegionScreenState() = default;

    const QList<RegionEntity> regions;
    const QString lastSelectedCountryId;
    const VpnProtocol protocol;
};

// A choice is being stored (or the catalogue loaded): `selectingCountryId` is shown as chosen meanwhile,
// together with the stored one.
class RegionSellectingState : public RegionScreenState
{
public:
    RegionSellectingState(QString selectingCountryId, QList<RegionEntity> regions, QString lastSelectedCountryId,
                          VpnProtocol protocol)
        : RegionScreenState(std::move(regions), std::move(lastSelectedCountryId), protocol)
        , selectingCountryId(std::move(selectingCountryId))
    {
    }
    const QString selectingCountryId;
};

// `selectedCountryId` is the stored choice.
class RegionSelectedState : public RegionScreenState
{
public:
    RegionSelectedState(QString selectedCountryId, QList<RegionEntity> regions, QString lastSelectedCountryId,
                        VpnProtocol protocol)
        : RegionScreenState(std::move(regions), std::move(lastSelectedCountryId), protocol)
        , selectedCountryId(std::move(selectedCountryId))
    {
    }
    const QString selectedCountryId;
};

// A load or a choice failed. `message` is a message key or a ready text; the catalogue and protocol are
// those of `previousState`, which is never itself an error state.
class RegionLoadingErrorState : public RegionScreenState
{
public:
    // The error state that follows `current`: an error state in place of an error state keeps the state
    // before the first one.
    static std::shared_ptr<RegionLoadingErrorState> after(QString message, std::shared_ptr<RegionScreenState> current);

    RegionLoadingErrorState(QString message, std::shared_ptr<RegionScreenState> previousState)
        : RegionScreenState(previousState->regions, previousState->lastSelectedCountryId, previousState->protocol)
        , message(std::move(message))
        , previousState(std::move(previousState))
    {
    }
    const QString message;
    const std::shared_ptr<RegionScreenState> previousState;
};

// A short description of a state, for logs and tests: "Selected de", "Selecting nl (stored de)", "Error: ...",
// each followed by the protocol's display name and the region ids in order.
QString describeRegionState(const std::shared_ptr<RegionScreenState> &state);

// The state container of the region screen. It opens on the known catalogue with the stored choice, loads
// the catalogue, stores the region and the protocol the user picks, and reports failures as an error
// state. Handlers run side by side; each takes the state current when it finishes, not when it started.
class RegionScreenBloc : public Bloc<RegionScreenEvent, RegionScreenState>
{
    Q_OBJECT
public:
    struct Dependencies
    {
        std::shared_ptr<LoadAvailableRegionsUsecase> loadAvailableRegions;
        std::shared_ptr<SelectRegionUsecase> selectRegion;
        std::shared_ptr<SelectVpnProtocolUsecase> selectVpnProtocol;
        std::shared_ptr<GetLastSelectedCountryIdUsecase> getLastSelectedCountryId;

        static Dependencies fromRegistry(ServiceLocator &registry);
    };

    explicit RegionScreenBloc(Dependencies dependencies, QObject *parent = nullptr);
    ~RegionScreenBloc() override;

private:
    QCoro::Task<void> _onLoadAvailableCountries(std::shared_ptr<LoadAvailableCountriesEvent> event, Emitter emitter);
    QCoro::Task<void> _onSelectCountry(std::shared_ptr<SelectCountryEvent> event, Emitter emitter);
    QCoro::Task<void> _onSelectVpnProtocol(std::shared_ptr<SelectVpnProtocolEvent> event, Emitter emitter);

    static void _emitError(const Emitter &emitter, std::exception_ptr failure);

    Dependencies _dependencies;
};

} // namespace vu
