#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "vpn_engine/InternetValidationService.h"

namespace vu {

// Internet probes for the flows, with a cancelled flag: after dispose() the first probe that finishes
// answers false and clears the flag.
class ConnectionValidationUsecase
{
public:
    // `probeUrls`: the internet check's sites, in order (international, domestic, cabinet).
    explicit ConnectionValidationUsecase(std::shared_ptr<InternetValidationService> service, QStringList probeUrls = {});

    // One probe, honouring the cancelled flag; never fails.
    QCoro::Task<bool> fastCall(QString url);
    void clear() { _state->cancelled = false; }
    void dispose() { _state->cancelled = true; }
    bool isCancelled() const { return _state->cancelled; }

    // The internet check: every probe URL at once; true if any answered. Answers when the slowest has finished.
    QCoro::Task<bool> checkInternet();
    const QStringList &probeUrls() const { return _state->probeUrls; }

private:
    struct State
    {
        std::shared_ptr<InternetValidationService> service;
        QStringList probeUrls;
        bool cancelled = false;
    };
    static QCoro::Task<bool> runFastCall(std::shared_ptr<State> state, QString url);
    static QCoro::Task<bool> runInternetCheck(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
};

} // namespace vu
