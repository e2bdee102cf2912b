// The account service's connection keys: a fresh share link for the selected region and a protocol.
#include "account/VovorUriService.h"

#include "account/AccountAnswers.h"
#include "account/AccountLog.h"
#include "account/CachedSelectionDataStorageService.h"

namespace vu {

using namespace answers;

// The three key getters differ only in the protocol they pass to _getKeyForProtocol.
QCoro::Task<VovorUriService::Json> VovorUriService::getKeyVless(QString subscriptionId, int attemptNumber)
{
    return _getKeyForProtocol(VpnProtocol::vless, std::move(subscriptionId), attemptNumber);
}

QCoro::Task<VovorUriService::Json> VovorUriService::getKeyShadowsocks(QString subscriptionId, int attemptNumber)
{
    return _getKeyForProtocol(VpnProtocol::shadowsocks, std::move(subscriptionId), attemptNumber);
}

QCoro::Task<VovorUriService::Json> VovorUriService::getKeyTrojan(QString subscriptionId, int attemptNumber)
{
    return _getKeyForProtocol(VpnProtocol::trojan, std::move(subscriptionId), attemptNumber);
}

QCoro::Task<VovorUriService::Json> VovorUriService::_getKeyForProtocol(VpnProtocol protocol, QString subscriptionId,
                                                                       int attemptNumber)
{
    const LifetimeGuard alive = _lifetime.guard();
    // getLastSelectedCountryForProtocol gives "fastest" when no record is stored and nullopt when
    // the record lacks this protocol. value_or turns the nullopt into the fastest region too.
    QString region = getLastSelectedCountryForProtocol(protocol).value_or(fastestRegionId());
    // _offersRegion reads only the in-memory catalogue. While a protocol's list is empty, as it is
    // after clearRegions, every stored region except the fastest one is treated as not offered and
    // is reset.
    if (region != fastestRegionId() && !_offersRegion(protocol, region)) {
        // A region the catalogue no longer offers: the server picks, and the choice is forgotten.
        qCInfo(lcAccount).noquote() << "Region" << region << "is not offered for" << displayName(protocol)
                                    << "; using the fastest";
        region = fastestRegionId();
        // With no stored record, saving starts from the default, and only this protocol's entry is
        // replaced.
        const ProtocolRegionData stored
            = _cachedSelectionStorage->getProtocolRegionData().value_or(ProtocolRegionData::createDefault());
        const ProtocolRegionData updated = stored.copyWithRegion(protocol, fastestRegionId());
        // Saving before the request means the next call finds "fastest" and skips this check.
        co_await _cachedSelectionStorage->saveProtocolRegionData(updated);
        alive.ensure(kServiceGone);
    }
    const QString protocolName = apiName(protocol);
    // attemptNumber goes to the server in the body. It does not count the relocation attempts,
    // which start at 0 in makeAuthenticatedRequest.
    QCoro::Task<Json> request = _getKeyGeneral(region, protocolName, attemptNumber, subscriptionId);
    co_return co_await request;
}

// Posts the region, protocol, subscription and counter to /app/config/ensure.
// makeAuthenticatedRequest retries /app/config once on a 404 that was not reached by a redirect.
QCoro::Task<VovorUriService::Json> VovorUriService::_getKeyGeneral(QString region, QString protocol, int attemptNumber,
                                                                   QString subscriptionId)
{
    Json body = Json::object();
    body["country"] = region.toStdString();
    body["protocol"] = protocol.toStdString();
    body["subscriptionId"] = subscriptionId.toStdString();
    body["counter"] = attemptNumber;
    const QString url = _baseUrl + QStringLiteral("/app/config/ensure");
    const std::optional<QString> fallback = _baseUrl + QStringLiteral("/app/config");
    const QString method = QStringLiteral("POST");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method, fallback);
    const HttpResponse response = co_await request;
    qCInfo(lcAccount) << "Key request answered" << response.statusCode;
    // Only a 200 yields a key. Every other final status, including a 404 from the fallback, throws
    // one of three fixed message texts.
    switch (response.statusCode) {
    case 200:
        co_return parseObject(response.body);
    case 400:
        throw AppException(QStringLiteral("noActiveSubsribtions"));
    case 500:
        throw AppException(QStringLiteral("keyGenerationError"));
    default:
        throw AppException(QStringLiteral("gettingVpnKeyError"));
    }
}

} // namespace vu
