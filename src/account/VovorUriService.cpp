#include "account/VovorUriService.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>

#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/EmailValidator.h"
#include "account/JsonText.h"
#include "core/async/Launch.h"
#include "core/async/Timeout.h"
#include "core/http/HttpService.h"
#include "core/http/PlainHttpPost.h"
#include "core/platform/PreferencesStore.h"
#include "features/profile/domain/entities/IsoDateTime.h"

Q_LOGGING_CATEGORY(lcAccount, "vovoruri.account")

namespace vu {

namespace {

const QString kFailedToConnect = QStringLiteral("Failed to connect to server");

// A coroutine of the service resumes only while the service exists.
void ensureAlive(const std::weak_ptr<void> &alive)
{
    if (alive.expired())
        throw AppException(QStringLiteral("The account service has gone"));
}

HttpHeaders jsonHeaders()
{
    return HttpHeaders {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

// A relative "location" is taken against the URL that answered.
QString resolveLocation(const QString &requestUrl, const QString &location)
{
    return QUrl(requestUrl).resolved(QUrl(location)).toString();
}

// The text form of a JSON value as the account's id: texts as they are, numbers in decimal.
QString idText(const nlohmann::ordered_json &profile)
{
    auto it = profile.find("id");
    if (it == profile.end() || it->is_null())
        return {};
    if (it->is_string())
        return json::toQString(*it);
    if (it->is_number())
        return QString::fromStdString(it->dump());
    throw FormatException(QStringLiteral("The profile's \"id\" is neither text nor a number"));
}

QString firstNonEmpty(const AuthorisationData &data)
{
    for (const QString &candidate : {data.email, data.username, data.telegramId}) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return data.id;
}

nlohmann::ordered_json parseObject(const QString &text)
{
    nlohmann::ordered_json value = json::parse(text);
    if (!value.is_object())
        throw FormatException(QStringLiteral("Expected a JSON object"));
    return value;
}

std::optional<QString> optionalToken(const nlohmann::ordered_json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return json::toQString(*it);
}

bool isVpnPlan(const nlohmann::ordered_json &subscription)
{
    if (!subscription.is_object())
        throw FormatException(QStringLiteral("A subscription is not a JSON object"));
    auto plan = subscription.find("plan");
    if (plan == subscription.end() || !plan->is_object())
        throw FormatException(QStringLiteral("A subscription has no plan"));
    auto type = plan->find("type");
    QString text;
    if (type == plan->end() || type->is_null())
        text = QStringLiteral("null");
    else if (type->is_string())
        text = json::toQString(*type);
    else
        text = QString::fromStdString(type->dump());
    text = text.toLower();
    return text == QLatin1String("vpn") || text == QLatin1String("classic") || text == QLatin1String("classic_pro")
        || text == QLatin1String("classic_with_commission");
}

qint64 expiryInstant(const nlohmann::ordered_json &subscription)
{
    auto it = subscription.find("endAt");
    if (it == subscription.end() || !it->is_string())
        throw FormatException(QStringLiteral("A subscription's \"endAt\" is not text"));
    const auto parsed = IsoDateTime::parse(json::toQString(*it));
    if (!parsed)
        throw FormatException(QStringLiteral("A subscription's \"endAt\" is not a date-time"));
    return parsed->value.toMSecsSinceEpoch();
}

} // namespace

const QString VovorUriService::selectedProtocolKey = QStringLiteral("selected_vpn_protocol");

VovorUriService::VovorUriService(std::shared_ptr<AuthorisationDataStorageService> authorisationDataStorage_,
                                 std::shared_ptr<CachedSelectionDataStorageService> cachedSelectionStorage_,
                                 QString baseUrl_, AccountDurations durations)
    : baseUrl(std::move(baseUrl_))
    , authorisationDataStorage(std::move(authorisationDataStorage_))
    , cachedSelectionStorage(std::move(cachedSelectionStorage_))
    , _durations(durations)
{
    clearRegions();
}

VovorUriService::~VovorUriService() = default;

QCoro::Task<HttpResponse> VovorUriService::_limited(QCoro::Task<HttpResponse> sending)
{
    const std::chrono::milliseconds limit = _durations.requestLimit;
    const QString message = QStringLiteral("Timeout");
    QCoro::Task<HttpResponse> racing = withTimeout(std::move(sending), limit, message);
    HttpResponse response = co_await racing;
    co_return response;
}

QCoro::Task<HttpResponse> VovorUriService::_postJson(QString target, Json body)
{
    const QString payload = json::dump(body);
    const QUrl address(target);
    const HttpHeaders headers = jsonHeaders();
    QCoro::Task<HttpResponse> limited = _limited(plainPost(address, payload, headers));
    HttpResponse response = co_await limited;
    co_return response;
}

// --- session ---------------------------------------------------------------------------------------

QCoro::Task<void> VovorUriService::initializeAuthData()
{
    const auto alive = _aliveToken();
    const std::optional<AuthorisationData> stored = authorisationDataStorage->getAuthorisationData();

    const auto protocolName = cachedSelectionStorage->preferences()->getString(selectedProtocolKey);
    if (protocolName)
        _selectedProtocol = vpnProtocolFromDisplayName(*protocolName).value_or(VpnProtocol::vless);

    if (!stored)
        co_return;
    email = firstNonEmpty(*stored);
    refreshToken = stored->refreshToken;
    bool failed = false;
    try {
        QCoro::Task<void> refreshing = refreshAccessToken();
        co_await refreshing;
    } catch (...) {
        failed = true;
        qCWarning(lcAccount).noquote() << "The first token refresh failed:" << errorText(std::current_exception());
    }
    ensureAlive(alive);
    _sessionCheckFailed = failed;
    qCInfo(lcAccount) << "Session restored; authorised:" << (authStatus == AuthStatus::authorised);
}

QCoro::Task<bool> VovorUriService::checkAuthorisation()
{
    const auto alive = _aliveToken();
    if (!authorisationDataStorage->getAuthorisationData())
        co_return false;
    bool failed = false;
    try {
        QCoro::Task<void> refreshing = refreshAccessToken();
        co_await refreshing;
    } catch (...) {
        failed = true;
        qCWarning(lcAccount).noquote() << "Session check failed:" << errorText(std::current_exception());
    }
    if (alive.expired())
        co_return false;
    _sessionCheckFailed = failed;
    co_return !failed && authStatus == AuthStatus::authorised;
}

QCoro::Task<bool> VovorUriService::checkPreviouslyAuthorisation()
{
    const auto stored = authorisationDataStorage->getAuthorisationData();
    co_return stored && !stored->refreshToken.isEmpty();
}

QCoro::Task<HttpResponse> VovorUriService::makeAuthenticatedRequest(QString url, Json body, QString method,
                                                                    std::optional<QString> extraUrl, int tryNumber)
{
    const auto alive = _aliveToken();
    if (!accessToken)
        throw AppException(QStringLiteral("No access token available"));
    if (tryNumber > kMaxTryNumber)
        throw AppException(kFailedToConnect);

    HttpHeaders headers = jsonHeaders();
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *accessToken);
    const QUrl target(url);
    std::optional<QCoro::Task<HttpResponse>> sending;
    if (method == QLatin1String("GET"))
        sending.emplace(HttpService::get(target, headers));
    else if (method == QLatin1String("POST"))
        sending.emplace(HttpService::post(target, json::dump(body), headers));
    else
        throw AppException(QStringLiteral("Unsupported request method: ") + method);
    QCoro::Task<HttpResponse> limited = _limited(std::move(*sending));
    HttpResponse response = co_await limited;
    ensureAlive(alive);

    const int next = tryNumber + 1;
    const std::optional<QString> noFallback;
    switch (response.statusCode) {
    case 401: {
        qCInfo(lcAccount) << "Access token refused; refreshing";
        QCoro::Task<void> refreshing = refreshAccessToken();
        co_await refreshing;
        ensureAlive(alive);
        if (authStatus == AuthStatus::notAuthorised)
            throw AppException(QStringLiteral("Re-authentication required"));
        QCoro::Task<HttpResponse> repeated = makeAuthenticatedRequest(url, body, method, noFallback, next);
        co_return co_await repeated;
    }
    case 408:
        throw TimeoutException(QStringLiteral("Timeout"));
    case 404: {
        if (!extraUrl)
            co_return response;
        const QString fallback = *extraUrl;
        QCoro::Task<HttpResponse> repeated = makeAuthenticatedRequest(fallback, body, method, noFallback, next);
        co_return co_await repeated;
    }
    case 307: {
        if (!response.hasHeader(QStringLiteral("location")))
            throw AppException(QStringLiteral("Failed to make authenticated request (%1): \nNo relocation url")
                                   .arg(response.statusCode));
        const QString location = resolveLocation(url, response.header(QStringLiteral("location")));
        QCoro::Task<HttpResponse> repeated = makeAuthenticatedRequest(location, body, method, noFallback, next);
        co_return co_await repeated;
    }
    default:
        co_return response;
    }
}

QCoro::Task<void> VovorUriService::refreshAccessToken(std::optional<QString> url, int attemptNumber)
{
    const auto alive = _aliveToken();
    if (!refreshToken)
        throw AppException(QStringLiteral("No refresh token available"));
    if (attemptNumber > kMaxTryNumber)
        throw AppException(kFailedToConnect);

    const QString target = url.value_or(baseUrl + QStringLiteral("/auth/refresh-token"));
    Json body = Json::object();
    body["refreshToken"] = refreshToken->toStdString();
    QCoro::Task<HttpResponse> limited = _postJson(target, body);
    HttpResponse response = co_await limited;
    ensureAlive(alive);

    switch (response.statusCode) {
    case 200: {
        const Json answer = parseObject(response.body);
        accessToken = optionalToken(answer, "accessToken");
        authStatus = AuthStatus::authorised;
        qCInfo(lcAccount) << "Access token refreshed";
        co_return;
    }
    case 401:
        qCInfo(lcAccount) << "Refresh token refused; sign-in needed";
        authStatus = AuthStatus::notAuthorised;
        co_return;
    case 307: {
        if (!response.hasHeader(QStringLiteral("location")))
            throw AppException(QStringLiteral("Failed to refresh access token (%1): \nNo relocation url")
                                   .arg(response.statusCode));
        const std::optional<QString> location = resolveLocation(target, response.header(QStringLiteral("location")));
        const int next = attemptNumber + 1;
        co_await refreshAccessToken(location, next);
        co_return;
    }
    default:
        throw AppException(QStringLiteral("Failed to refresh access token"));
    }
}

QCoro::Task<VovorUriService::Json> VovorUriService::getUserData()
{
    const QString url = baseUrl + QStringLiteral("/profile");
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method);
    const HttpResponse response = co_await request;
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch user data"));
    co_return parseObject(response.body);
}

QCoro::Task<void> VovorUriService::loginWithTokens(QString newAccessToken, QString newRefreshToken)
{
    const auto alive = _aliveToken();
    accessToken = newAccessToken;
    refreshToken = newRefreshToken;
    QCoro::Task<Json> fetching = getUserData();
    const Json profile = co_await fetching;
    ensureAlive(alive);

    AuthorisationData data;
    data.email = json::optionalString(profile, "email");
    data.refreshToken = newRefreshToken;
    data.id = idText(profile);
    data.username = json::optionalString(profile, "username");
    data.telegramId = json::optionalString(profile, "telegramId");
    email = firstNonEmpty(data);
    co_await authorisationDataStorage->saveAuthorisationData(data);
    ensureAlive(alive);
    authStatus = AuthStatus::authorised;
    qCInfo(lcAccount) << "Signed in";
}

QCoro::Task<void> VovorUriService::logout()
{
    co_await authorisationDataStorage->clearAuthorisationData();
    qCInfo(lcAccount) << "Signed out";
}

// --- e-mail sign-in --------------------------------------------------------------------------------

QCoro::Task<void> VovorUriService::requestEmailCode(QString address, std::optional<QString> url, int attemptNumber)
{
    const auto alive = _aliveToken();
    if (address.isEmpty())
        throw AppException(QStringLiteral("userNotFoundErrorMessage"));
    if (!EmailValidator::validateEmail(address))
        throw AppException(QStringLiteral("Invalid email format"));
    if (attemptNumber > kMaxTryNumber)
        throw AppException(kFailedToConnect);

    const QString target = url.value_or(baseUrl + QStringLiteral("/auth/email-request"));
    Json body = Json::object();
    body["email"] = address.toStdString();
    QCoro::Task<HttpResponse> limited = _postJson(target, body);
    HttpResponse response = co_await limited;
    ensureAlive(alive);

    if (response.statusCode == 200) {
        email = address;
        authStatus = AuthStatus::authorisationInProcess;
        qCInfo(lcAccount) << "E-mail code requested";
        co_return;
    }
    const Json answer = parseObject(response.body);
    auto errorCode = answer.find("errorCode");
    if (errorCode != answer.end() && *errorCode == "NOT_FOUND")
        throw AppException(QStringLiteral("userNotFoundErrorMessage"));
    if (response.statusCode == 307) {
        if (!response.hasHeader(QStringLiteral("location")))
            throw AppException(
                QStringLiteral("Failed to send email code (%1): \nNo relocation url").arg(response.statusCode));
        const std::optional<QString> location = resolveLocation(target, response.header(QStringLiteral("location")));
        const int next = attemptNumber + 1;
        co_await requestEmailCode(address, location, next);
        co_return;
    }
    QString message = QStringLiteral("Failed to send email code: (%1) ").arg(response.statusCode);
    if (!response.body.isEmpty())
        message += QStringLiteral("\n") + response.body;
    throw AppException(message);
}

QCoro::Task<void> VovorUriService::resendEmailCode()
{
    const QString address = email;
    QCoro::Task<void> requesting = requestEmailCode(address);
    co_await requesting;
}

QCoro::Task<void> VovorUriService::loginWithCode(QString code, std::optional<QString> url, int attemptNumber)
{
    const auto alive = _aliveToken();
    if (attemptNumber > kMaxTryNumber)
        throw AppException(kFailedToConnect);

    const QString target = url.value_or(baseUrl + QStringLiteral("/auth/email-login"));
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["code"] = code.toStdString();
    QCoro::Task<HttpResponse> limited = _postJson(target, body);
    HttpResponse response = co_await limited;
    ensureAlive(alive);

    if (response.statusCode == 200) {
        const Json answer = parseObject(response.body);
        accessToken = optionalToken(answer, "accessToken");
        refreshToken = optionalToken(answer, "refreshToken");
        if (!accessToken || !refreshToken)
            throw AppException(QStringLiteral("The sign-in answer lacks a token"));
        const QString access = *accessToken;
        const QString refresh = *refreshToken;
        co_await loginWithTokens(access, refresh);
        co_return;
    }
    if (response.statusCode == 307) {
        if (!response.hasHeader(QStringLiteral("location")))
            throw AppException(
                QStringLiteral("Failed to login with email code (%1): \nNo relocation url").arg(response.statusCode));
        const std::optional<QString> location = resolveLocation(target, response.header(QStringLiteral("location")));
        const int next = attemptNumber + 1;
        co_await loginWithCode(code, location, next);
        co_return;
    }
    throw AppException(QStringLiteral("Failed to login with email code"));
}

// --- connection keys -------------------------------------------------------------------------------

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
    const auto alive = _aliveToken();
    QString region = getLastSelectedCountryForProtocol(protocol).value_or(fastestRegionId());
    if (region != fastestRegionId()) {
        const auto held = regionsByProtocol.find(protocol);
        const bool known = held != regionsByProtocol.end()
            && std::any_of(held->second.cbegin(), held->second.cend(),
                           [&region](const RegionEntity &entry) { return entry.id == region; });
        if (!known) {
            // A region the catalogue no longer offers: the server picks, and the choice is forgotten.
            qCInfo(lcAccount).noquote() << "Region" << region << "is not offered for" << displayName(protocol)
                                        << "; using the fastest";
            region = fastestRegionId();
            const ProtocolRegionData stored
                = cachedSelectionStorage->getProtocolRegionData().value_or(ProtocolRegionData::createDefault());
            const ProtocolRegionData updated = stored.copyWithRegion(protocol, fastestRegionId());
            co_await cachedSelectionStorage->saveProtocolRegionData(updated);
            ensureAlive(alive);
        }
    }
    const QString protocolName = apiName(protocol);
    QCoro::Task<Json> request = _getKeyGeneral(region, protocolName, attemptNumber, subscriptionId);
    co_return co_await request;
}

QCoro::Task<VovorUriService::Json> VovorUriService::_getKeyGeneral(QString region, QString protocol, int attemptNumber,
                                                                   QString subscriptionId)
{
    Json body = Json::object();
    body["country"] = region.toStdString();
    body["protocol"] = protocol.toStdString();
    body["subscriptionId"] = subscriptionId.toStdString();
    body["counter"] = attemptNumber;
    const QString url = baseUrl + QStringLiteral("/app/config/ensure");
    const std::optional<QString> fallback = baseUrl + QStringLiteral("/app/config");
    const QString method = QStringLiteral("POST");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method, fallback);
    const HttpResponse response = co_await request;
    qCInfo(lcAccount) << "Key request answered" << response.statusCode;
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

// --- regions and protocols -------------------------------------------------------------------------

QCoro::Task<QList<VovorUriService::Json>> VovorUriService::getAvailableCountries(QString subscriptionId)
{
    const auto alive = _aliveToken();
    const QString url = baseUrl + QStringLiteral("/app/protocols");
    const std::optional<QString> fallback = baseUrl + QStringLiteral("/subscription-settings/") + subscriptionId;
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method, fallback);
    const HttpResponse response = co_await request;
    ensureAlive(alive);
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch available countries"));

    const Json answer = parseObject(response.body);
    auto protocols = answer.find("protocols");
    if (protocols == answer.end() || !protocols->is_array())
        throw FormatException(QStringLiteral("The catalogue has no list of protocols"));

    clearRegions();
    QList<Json> countries;
    QStringList seen;
    for (const Json &protocol : *protocols) {
        if (!protocol.is_object())
            throw FormatException(QStringLiteral("A catalogue protocol is not a JSON object"));
        auto list = protocol.find("countries");
        if (list == protocol.end() || !list->is_array())
            throw FormatException(QStringLiteral("A catalogue protocol has no list of countries"));
        for (const Json &country : *list) {
            const RegionEntity region = RegionEntity::fromJson(country);
            if (seen.contains(region.id))
                continue;
            seen.append(region.id);
            countries.append(country);
        }
    }

    const auto cached = cachedSelectionStorage->getSubscriptionCachedData();
    SubscriptionCachedData record;
    if (cached) {
        record = *cached;
    } else {
        record.lastSelectedSubscriptionPlanId = subscriptionId;
        record.lastSelectedSubscriptionPlanName = QStringLiteral("NaN");
        record.lastSelectedSubscriptionExpiryDate = QStringLiteral("NaN");
    }
    record.availableCountries = countries;
    // Not waited for: the catalogue is already in hand.
    launch(cachedSelectionStorage->saveSubscriptionCachedData(record));
    qCInfo(lcAccount) << "Catalogue loaded:" << countries.size() << "countries";
    co_return countries;
}

void VovorUriService::clearRegions()
{
    regionsByProtocol.clear();
    for (VpnProtocol protocol : kVpnProtocols)
        regionsByProtocol[protocol] = {};
}

void VovorUriService::addRegionsToAllProtocols(const QList<RegionEntity> &regions)
{
    for (VpnProtocol protocol : kVpnProtocols)
        regionsByProtocol[protocol] = QList<RegionEntity>(regions.cbegin(), regions.cend());
}

QList<RegionEntity> VovorUriService::getRegionsForCurrentProtocol() const
{
    auto held = regionsByProtocol.find(_selectedProtocol);
    return held == regionsByProtocol.end() ? QList<RegionEntity>() : held->second;
}

QCoro::Task<void> VovorUriService::_saveCachedProtocol(VpnProtocol protocol)
{
    const QString name = displayName(protocol);
    co_await cachedSelectionStorage->preferences()->setString(selectedProtocolKey, name);
}

QCoro::Task<void> VovorUriService::setSelectedProtocol(VpnProtocol protocol)
{
    const auto alive = _aliveToken();
    const VpnProtocol previous = _selectedProtocol;
    _selectedProtocol = protocol;
    co_await _saveCachedProtocol(protocol);
    ensureAlive(alive);
    if (protocol == previous)
        co_return;
    const auto stored = cachedSelectionStorage->getProtocolRegionData();
    if (!stored)
        co_return;
    const auto region = stored->getRegionForProtocol(protocol);
    if (!region)
        co_return;
    const CountryCachedData record {{{displayName(protocol), *region}}};
    co_await cachedSelectionStorage->saveCountryCachedData(record);
}

QString VovorUriService::lastSellectedCountryId() const
{
    if (const auto stored = cachedSelectionStorage->getProtocolRegionData()) {
        if (auto region = stored->getRegionForProtocol(_selectedProtocol))
            return *region;
    }
    if (const auto country = cachedSelectionStorage->getCountryCachedData())
        return country->getCountryForProtocol(_selectedProtocol);
    return fastestRegionId();
}

QCoro::Task<void> VovorUriService::setLastSellectedCountryId(QString regionId)
{
    ProtocolRegionData record
        = cachedSelectionStorage->getProtocolRegionData().value_or(ProtocolRegionData::createDefault());
    for (VpnProtocol protocol : kVpnProtocols) {
        const auto held = regionsByProtocol.find(protocol);
        const bool offered = held != regionsByProtocol.end()
            && std::any_of(held->second.cbegin(), held->second.cend(),
                           [&regionId](const RegionEntity &entry) { return entry.id == regionId; });
        record = record.copyWithRegion(protocol, offered ? regionId : fastestRegionId());
    }
    co_await cachedSelectionStorage->saveProtocolRegionData(record);
}

std::optional<QString> VovorUriService::getLastSelectedCountryForProtocol(VpnProtocol protocol) const
{
    const auto stored = cachedSelectionStorage->getProtocolRegionData();
    if (!stored)
        return fastestRegionId();
    return stored->getRegionForProtocol(protocol);
}

// --- subscription ----------------------------------------------------------------------------------

QCoro::Task<std::optional<VovorUriService::Json>> VovorUriService::getActiveVpnSubscription()
{
    const auto alive = _aliveToken();
    const QString url = baseUrl + QStringLiteral("/profile/subscriptions");
    const Json body = Json::object();
    const QString method = QStringLiteral("GET");
    QCoro::Task<HttpResponse> request = makeAuthenticatedRequest(url, body, method);
    const HttpResponse response = co_await request;
    ensureAlive(alive);
    if (response.statusCode != 200)
        throw AppException(QStringLiteral("Failed to fetch subscriptions"));

    const Json answer = json::parse(response.body);
    if (!answer.is_array())
        throw FormatException(QStringLiteral("The subscriptions are not a JSON array"));
    QList<Json> selected;
    for (const Json &subscription : answer) {
        if (isVpnPlan(subscription))
            selected.append(subscription);
    }
    if (selected.isEmpty())
        co_return std::nullopt;

    if (email.isEmpty()) {
        auto userId = selected.first().find("userId");
        if (userId == selected.first().end() || !userId->is_string())
            throw FormatException(QStringLiteral("The subscription's \"userId\" is not text"));
        email = json::toQString(*userId);
    }

    if (selected.size() > 1) {
        // Every expiry is read before sorting, so a bad one fails the call instead of the ordering.
        QList<QPair<qint64, qsizetype>> order;
        for (qsizetype i = 0; i < selected.size(); ++i)
            order.append({expiryInstant(selected[i]), i});
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QList<Json> sorted;
        for (const auto &entry : order)
            sorted.append(selected[entry.second]);
        selected = sorted;
    }

    const Json newest = selected.first();
    const auto cached = cachedSelectionStorage->getSubscriptionCachedData();
    auto id = newest.find("id");
    if (cached && id != newest.end() && id->is_string()
        && json::toQString(*id) == cached->lastSelectedSubscriptionPlanId)
        co_return newest;
    co_await saveSubscriptionData(newest);
    co_return newest;
}

QCoro::Task<void> VovorUriService::saveSubscriptionData(Json subscription)
{
    const auto cached = cachedSelectionStorage->getSubscriptionCachedData();
    const auto text = [](const Json &object, const char *name) {
        if (!object.is_object())
            throw FormatException(QStringLiteral("Expected a JSON object"));
        auto it = object.find(name);
        if (it == object.end() || !it->is_string())
            throw FormatException(QStringLiteral("Subscription member \"%1\" is not text").arg(QLatin1String(name)));
        return json::toQString(*it);
    };
    SubscriptionCachedData record;
    record.lastSelectedSubscriptionPlanId = text(subscription, "id");
    auto plan = subscription.find("plan");
    record.lastSelectedSubscriptionPlanName = text(plan == subscription.end() ? Json() : *plan, "name");
    record.lastSelectedSubscriptionExpiryDate = text(subscription, "endAt");
    if (cached)
        record.availableCountries = cached->availableCountries;
    co_await cachedSelectionStorage->saveSubscriptionCachedData(record);
}

} // namespace vu
