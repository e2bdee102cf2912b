/*
 * Reads the web-cabinet and sales-bot links from the application settings, one settings key per
 * field.
 */
#include "features/profile/domain/SubscriptionLinks.h"

#include "core/settings/AppSettings.h"

namespace vu {

SubscriptionLinks SubscriptionLinks::fromSettings(const AppSettings &settings)
{
    SubscriptionLinks links;
    links.webCabinetUrl = settings.text(AppSettings::Keys::webCabinetUrl);
    links.salesBotUrl = settings.text(AppSettings::Keys::salesBotUrl);
    return links;
}

} // namespace vu
