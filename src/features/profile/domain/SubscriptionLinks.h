#pragma once

#include <QString>

namespace vu {

class AppSettings;

// Where a subscription is bought or managed: the account's page in the web cabinet (for users who signed
// in with an e-mail) and the sales bot's Telegram link (for everybody else).
struct SubscriptionLinks
{
    QString webCabinetUrl;
    QString salesBotUrl;

    static SubscriptionLinks fromSettings(const AppSettings &settings);
};

} // namespace vu
