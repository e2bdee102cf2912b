#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"

#include <QLoggingCategory>

#include "account/AccountAnswers.h"
#include "account/CachedSelectionDataStorageService.h"
#include "domain/JsonText.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "account/VovorUriService.h"
#include "features/vpn/domain/errors/VpnErrors.h"

Q_LOGGING_CATEGORY(lcVpnKey, "vovoruri.vpn.key")

namespace vu {

namespace {

const QString kDefaultFlag = QStringLiteral("🚀");

} // namespace

GetVpnKeyUsecase::GetVpnKeyUsecase(std::shared_ptr<VovorUriService> service)
    : _service(std::move(service))
{
}

QCoro::Task<QMap<QString, QString>> GetVpnKeyUsecase::call(int attemptNumber)
{
    // Only the region screen loads the catalogue, and a key request resets a region the catalogue lacks to
    // "fastest": without this, a user who has not opened that screen in this run would lose their stored
    // country at the first connect. The cached catalogue stands in, as for the region screen's first frame.
    LoadAvailableRegionsUsecase(_service).cachedCall();
    // The choice is read before anything is sent: the key request may reset it to "fastest".
    const QString regionId = _service->lastSellectedCountryId();
    const VpnProtocol protocol = _service->selectedProtocol();
    QString key;
    std::optional<QList<nlohmann::ordered_json>> countries;
    try {
        if (const auto cached = _service->cachedSelectionStorage()->getSubscriptionCachedData())
            countries = cached->availableCountries;
        QCoro::Task<QString> fetching = _getVpnKey(attemptNumber, protocol);
        key = co_await fetching;
    } catch (const TimeoutException &) {
        throw GettingKeyTimeoutError();
    }

    QString flag = kDefaultFlag;
    if (countries) {
        const std::string wanted = regionId.toStdString();
        for (const auto &country : *countries) {
            auto id = country.find("id");
            if (id == country.end() || *id != wanted)
                continue;
            auto emoji = country.find("emoji");
            if (emoji != country.end() && !emoji->is_null())
                flag = json::toQString(*emoji);
            break;
        }
    }
    qCInfo(lcVpnKey) << "Key received for attempt" << attemptNumber;
    co_return QMap<QString, QString> {{QStringLiteral("key"), key}, {QStringLiteral("countryFlag"), flag}};
}

QCoro::Task<QString> GetVpnKeyUsecase::_getVpnKey(int attemptNumber, VpnProtocol protocol)
{
    // The use case may go while this runs; the service may not.
    const std::shared_ptr<VovorUriService> service = _service;
    QCoro::Task<std::optional<nlohmann::ordered_json>> finding = service->getActiveVpnSubscription();
    const std::optional<nlohmann::ordered_json> subscription = co_await finding;
    if (!subscription || !subscription->contains("id"))
        throw VpnSubscriptionNotExistsError();
    const QString id = json::toQString(subscription->at("id"));

    std::optional<QCoro::Task<nlohmann::ordered_json>> request;
    switch (protocol) {
    case VpnProtocol::vless:
        request.emplace(service->getKeyVless(id, attemptNumber));
        break;
    case VpnProtocol::shadowsocks:
        request.emplace(service->getKeyShadowsocks(id, attemptNumber));
        break;
    case VpnProtocol::trojan:
        request.emplace(service->getKeyTrojan(id, attemptNumber));
        break;
    }
    QCoro::Task<nlohmann::ordered_json> answering = std::move(*request);
    try {
        const nlohmann::ordered_json answer = co_await answering;
        co_return answers::keyLink(answer);
    } catch (const TimeoutException &) {
        throw GettingKeyTimeoutError();
    }
}

} // namespace vu
