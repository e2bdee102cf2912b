#include "core/l10n/L10nEKeys.h"

#include <QHash>

namespace vu {

namespace {

const QList<QString> &names()
{
    static const QList<QString> list {
    QStringLiteral("welcomeTo"),
    QStringLiteral("vpnEmptyBodyText"),
    QStringLiteral("addKey"),
    QStringLiteral("addKeyTitle"),
    QStringLiteral("addKeyTip"),
    QStringLiteral("addKeyLabel"),
    QStringLiteral("connect"),
    QStringLiteral("disconnect"),
    QStringLiteral("connecting"),
    QStringLiteral("vpn"),
    QStringLiteral("information"),
    QStringLiteral("version"),
    QStringLiteral("informationBodyText"),
    QStringLiteral("support"),
    QStringLiteral("channel"),
    QStringLiteral("privacy"),
    QStringLiteral("dataCollection"),
    QStringLiteral("licences"),
    QStringLiteral("rulesOfUse"),
    QStringLiteral("delete"),
    QStringLiteral("save"),
    QStringLiteral("manageAccessKey"),
    QStringLiteral("manageAccessKeyBody"),
    QStringLiteral("keyTitle"),
    QStringLiteral("pleaseEnterAKey"),
    QStringLiteral("pleaseEnterATitle"),
    QStringLiteral("invalidVpnKey"),
    QStringLiteral("getStarted"),
    QStringLiteral("authorizationError"),
    QStringLiteral("invalidEmailFormat"),
    QStringLiteral("failedToSendEmailCode"),
    QStringLiteral("failedToLoginWithEmailCode"),
    QStringLiteral("telegramDataNotValidated"),
    QStringLiteral("failedToAuthenticateWithTelegram"),
    QStringLiteral("failedToRefreshAccessToken"),
    QStringLiteral("reAuthenticationRequired"),
    QStringLiteral("resendEmailError"),
    QStringLiteral("incorrectCode"),
    QStringLiteral("requestAgain"),
    QStringLiteral("enterYourEmail"),
    QStringLiteral("confirmEntry"),
    QStringLiteral("enterCode"),
    QStringLiteral("getCode"),
    QStringLiteral("confirm"),
    QStringLiteral("vpnError"),
    QStringLiteral("vpnServerConnectionError"),
    QStringLiteral("permissionDeniedError"),
    QStringLiteral("gettingVpnKeyError"),
    QStringLiteral("vpnSubscriptionNotExistsError"),
    QStringLiteral("vpnDisconnectionError"),
    QStringLiteral("regionTitle"),
    QStringLiteral("profileTitle"),
    QStringLiteral("exitAccount"),
    QStringLiteral("exitFromAllDevices"),
    QStringLiteral("manageSubscription"),
    QStringLiteral("inviteFriend"),
    QStringLiteral("loginFromAnotherDevice"),
    QStringLiteral("subscriptionActive"),
    QStringLiteral("subscriptionTrial"),
    QStringLiteral("subscriptionExpires"),
    QStringLiteral("selectRegion"),
    QStringLiteral("fastestServer"),
    QStringLiteral("vovorUriConnected"),
    QStringLiteral("noActiveSubsribtions"),
    QStringLiteral("gettingKeyTimeoutError"),
    QStringLiteral("connectingToVpnTimeoutError"),
    QStringLiteral("vpnConfigRequest"),
    QStringLiteral("vpnServerConnection"),
    QStringLiteral("vpnConnectionValidation"),
    QStringLiteral("noInternetConnectionError"),
    QStringLiteral("keyGenerationError"),
    QStringLiteral("close"),
    QStringLiteral("purchaseSubscription"),
    QStringLiteral("vpnConnectionValidationError"),
    QStringLiteral("supportTitle"),
    QStringLiteral("backButtonTitle"),
    QStringLiteral("userNotFoundErrorMessage"),
    QStringLiteral("loadingTitleFirstScreen"),
    QStringLiteral("noInternetConnectionTitleFirstScreen"),
    QStringLiteral("noInternetConnectionMessageFirstScreen")
    };
    return list;
}

} // namespace

const QList<L10nEKeys> &allL10nKeys()
{
    static const QList<L10nEKeys> keys = [] {
        QList<L10nEKeys> all;
        for (int i = 0; i < kL10nKeyCount; ++i)
            all.append(static_cast<L10nEKeys>(i));
        return all;
    }();
    return keys;
}

QString keyName(L10nEKeys key)
{
    return names().at(static_cast<int>(key));
}

QString keyTextForm(L10nEKeys key)
{
    return QStringLiteral("L10nEKeys.") + keyName(key);
}

std::optional<L10nEKeys> keyFromName(QStringView name)
{
    // Built on first use, reused afterwards.
    static const QHash<QString, L10nEKeys> byName = [] {
        QHash<QString, L10nEKeys> map;
        for (int i = 0; i < kL10nKeyCount; ++i)
            map.insert(names().at(i), static_cast<L10nEKeys>(i));
        return map;
    }();
    auto it = byName.constFind(name.toString());
    if (it == byName.constEnd())
        return std::nullopt;
    return it.value();
}

static_assert(kL10nKeyCount == 80);

} // namespace vu
