// Texts of one language, one per message key, in key order.
#include "core/l10n/AppLocalizations.h"

namespace vu {

// Passes "en" as the locale name, the same code that lookupAppLocalizations maps to this class and
// that resolveLanguage returns for English preferences such as "en_US".
AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(QStringLiteral("en"))
{
}

// Gets the text by using the key's enum value as an index into a fixed array. translate also calls
// this on its own static English instance for every variant that is not Russian, so this table
// answers for all of them.
QString AppLocalizationsEn::text(L10nEKeys key) const
{
    // Built on the first call and reused afterwards. The entries must keep the order of the rows
    // in L10nTable.h, one per row, because position is the only link between a key and its text;
    // the trailing notes give each key's name, so "delete" is the identifier delete_. More
    // initializers than kL10nKeyCount do not compile, and fewer leave the last keys with an empty
    // QString. Unlike the Russian variant, these strings are written out here rather than taken
    // from the table's English column, so changing that column alone does not change what this
    // returns.
    static const QString texts[kL10nKeyCount] = {
        QStringLiteral("Welcome to"), // welcomeTo
        QStringLiteral("To get started, copy your access key and paste it into the box  below. You can get your access key in personal cabinet or Telegram-bot."), // vpnEmptyBodyText
        QStringLiteral("Add Key"), // addKey
        QStringLiteral("Adding an access key"), // addKeyTitle
        QStringLiteral("To add a server, copy and paste the access key"), // addKeyTip
        QStringLiteral("ss:///XXX or vless://XXXX"), // addKeyLabel
        QStringLiteral("Connect"), // connect
        QStringLiteral("Disconnect"), // disconnect
        QStringLiteral("Connecting"), // connecting
        QStringLiteral("VPN"), // vpn
        QStringLiteral("Information"), // information
        QStringLiteral("Version"), // version
        QStringLiteral("VOVORURI is developed by a team from Russia.  The application uses VLESS and ShadowSocks protocols distributed under the MIT license"), // informationBodyText
        QStringLiteral("Support"), // support
        QStringLiteral("Channel"), // channel
        QStringLiteral("Privacy"), // privacy
        QStringLiteral("Data collection"), // dataCollection
        QStringLiteral("Licences"), // licences
        QStringLiteral("Rules of use"), // rulesOfUse
        QStringLiteral("Delete"), // delete
        QStringLiteral("Save"), // save
        QStringLiteral("Manage access key"), // manageAccessKey
        QStringLiteral("To edit the key title, enter the new title and click the Save button"), // manageAccessKeyBody
        QStringLiteral("Key title"), // keyTitle
        QStringLiteral("Please enter a key...."), // pleaseEnterAKey
        QStringLiteral("Please enter a title..."), // pleaseEnterATitle
        QStringLiteral("Invalid VPN key. Please enter a valid key."), // invalidVpnKey
        QStringLiteral("Get Started"), // getStarted
        QStringLiteral("Authorization Error"), // authorizationError
        QStringLiteral("Invalid email format"), // invalidEmailFormat
        QStringLiteral("Failed to send code to the specified email"), // failedToSendEmailCode
        QStringLiteral("Failed to login with email code"), // failedToLoginWithEmailCode
        QStringLiteral("Telegram data not validated"), // telegramDataNotValidated
        QStringLiteral("Failed to authenticate with Telegram"), // failedToAuthenticateWithTelegram
        QStringLiteral("Failed to refresh access token"), // failedToRefreshAccessToken
        QStringLiteral("Re-authentication required"), // reAuthenticationRequired
        QStringLiteral("An error occurred while trying to send a new confirmation code"), // resendEmailError
        QStringLiteral("Code is incorrect"), // incorrectCode
        QStringLiteral("Request again"), // requestAgain
        QStringLiteral("Enter your E-mail"), // enterYourEmail
        QStringLiteral("Confirm entry"), // confirmEntry
        QStringLiteral("Enter code"), // enterCode
        QStringLiteral("Get code"), // getCode
        QStringLiteral("Confirm"), // confirm
        QStringLiteral("VPN connection error"), // vpnError
        QStringLiteral("Oops, there was an error trying to connect to the VPN server"), // vpnServerConnectionError
        QStringLiteral("Permission access is required to connect to VPN"), // permissionDeniedError
        QStringLiteral("Failed to get key for VPN connection"), // gettingVpnKeyError
        QStringLiteral("Unfortunately, there are no active subscriptions on this account"), // vpnSubscriptionNotExistsError
        QStringLiteral("Oops, there was an error trying to disconnect from the VPN server"), // vpnDisconnectionError
        QStringLiteral("Region"), // regionTitle
        QStringLiteral("Profile"), // profileTitle
        QStringLiteral("Exit Account"), // exitAccount
        QStringLiteral("Exit from all devices"), // exitFromAllDevices
        QStringLiteral("Manage subscription"), // manageSubscription
        QStringLiteral("Invite friend"), // inviteFriend
        QStringLiteral("Login from another device"), // loginFromAnotherDevice
        QStringLiteral("Subscription"), // subscriptionActive
        QStringLiteral("Trial"), // subscriptionTrial
        QStringLiteral("Expires on"), // subscriptionExpires
        QStringLiteral("Select region"), // selectRegion
        QStringLiteral("Fastest server"), // fastestServer
        QStringLiteral("VovorUri"), // vovorUriConnected
        QStringLiteral("Not active"), // noActiveSubsribtions
        QStringLiteral("Connection key retrieval timeout. Try using a different country or protocol"), // gettingKeyTimeoutError
        QStringLiteral("VPN server connection timeout. Try using a different country or protocol"), // connectingToVpnTimeoutError
        QStringLiteral("Getting VPN configuration"), // vpnConfigRequest
        QStringLiteral("Connecting to VPN"), // vpnServerConnection
        QStringLiteral("Pinging international resources"), // vpnConnectionValidation
        QStringLiteral("No internet connection"), // noInternetConnectionError
        QStringLiteral("Error generating VPN connection key"), // keyGenerationError
        QStringLiteral("Close"), // close
        QStringLiteral("Purchase Subscription"), // purchaseSubscription
        QStringLiteral("Failed to connect to foreign resources using the current protocol. Try changing the protocol or region and try again"), // vpnConnectionValidationError
        QStringLiteral("Support"), // supportTitle
        QStringLiteral("Back"), // backButtonTitle
        QStringLiteral("User with this e-mail does not exist"), // userNotFoundErrorMessage
        QStringLiteral("Loading"), // loadingTitleFirstScreen
        QStringLiteral("No internet connection"), // noInternetConnectionTitleFirstScreen
        QStringLiteral("Please check your WiFi or mobile network settings on your device"), // noInternetConnectionMessageFirstScreen
    };
    // The key must be one of the enum's values, 0 to 79 under the count of 80 asserted in
    // L10nEKeys.cpp, because the index is not range-checked. For example, welcomeTo is 0 and gives
    // "Welcome to", delete_ is 19 and gives "Delete", and noInternetConnectionMessageFirstScreen
    // is 79 and gives the last entry.
    return texts[static_cast<int>(key)];
}

} // namespace vu
