#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace vu {

// Every text a user reads, as message keys. Keys travel through the program as their names
// ("vpnError"); the screens translate them when they draw.
enum class L10nEKeys {
    welcomeTo,
    vpnEmptyBodyText,
    addKey,
    addKeyTitle,
    addKeyTip,
    addKeyLabel,
    connect,
    disconnect,
    connecting,
    vpn,
    information,
    version,
    informationBodyText,
    support,
    channel,
    privacy,
    dataCollection,
    licences,
    rulesOfUse,
    delete_, // "delete" is a C++ keyword; the key's name is still "delete"
    save,
    manageAccessKey,
    manageAccessKeyBody,
    keyTitle,
    pleaseEnterAKey,
    pleaseEnterATitle,
    invalidVpnKey,
    getStarted,
    authorizationError,
    invalidEmailFormat,
    failedToSendEmailCode,
    failedToLoginWithEmailCode,
    telegramDataNotValidated,
    failedToAuthenticateWithTelegram,
    failedToRefreshAccessToken,
    reAuthenticationRequired,
    resendEmailError,
    incorrectCode,
    requestAgain,
    enterYourEmail,
    confirmEntry,
    enterCode,
    getCode,
    confirm,
    vpnError,
    vpnServerConnectionError,
    permissionDeniedError,
    gettingVpnKeyError,
    vpnSubscriptionNotExistsError,
    vpnDisconnectionError,
    regionTitle,
    profileTitle,
    exitAccount,
    exitFromAllDevices,
    manageSubscription,
    inviteFriend,
    loginFromAnotherDevice,
    subscriptionActive,
    subscriptionTrial,
    subscriptionExpires,
    selectRegion,
    fastestServer,
    vovorUriConnected,
    noActiveSubsribtions,
    gettingKeyTimeoutError,
    connectingToVpnTimeoutError,
    vpnConfigRequest,
    vpnServerConnection,
    vpnConnectionValidation,
    noInternetConnectionError,
    keyGenerationError,
    close,
    purchaseSubscription,
    vpnConnectionValidationError,
    supportTitle,
    backButtonTitle,
    userNotFoundErrorMessage,
    loadingTitleFirstScreen,
    noInternetConnectionTitleFirstScreen,
    noInternetConnectionMessageFirstScreen
};

inline constexpr int kL10nKeyCount = 80;

// All keys in their fixed order.
const QList<L10nEKeys> &allL10nKeys();

// The key's name exactly as written ("vpnError").
QString keyName(L10nEKeys key);

// Diagnostic text form ("L10nEKeys.vpnError").
QString keyTextForm(L10nEKeys key);

// The key whose name equals `name` exactly (case matters).
std::optional<L10nEKeys> keyFromName(QStringView name);

} // namespace vu
