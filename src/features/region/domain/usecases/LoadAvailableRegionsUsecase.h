#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "domain/RegionEntity.h"

namespace vu {

class VovorUriService;

// The region catalogue: fresh from the account API, or at once from what this run or an earlier one knew.
class LoadAvailableRegionsUsecase
{
public:
    explicit LoadAvailableRegionsUsecase(std::shared_ptr<VovorUriService> service);

    // The account's VPN subscription, then its catalogue; every protocol offers the whole catalogue.
    // Fails with NoActiveSubscriptionError when the account has no VPN subscription.
    QCoro::Task<QList<RegionEntity>> call();
    // Never touches the network: the regions held for the current protocol, else the catalogue cached
    // with the subscription (held from then on), else none. A damaged cached catalogue counts as none: the
    // screen's first frame must not fail.
    QList<RegionEntity> cachedCall();

private:
    std::shared_ptr<VovorUriService> _service;
};

} // namespace vu
