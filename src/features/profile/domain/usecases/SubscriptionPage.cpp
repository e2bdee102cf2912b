/*
 * Chooses the web cabinet or the sales bot link by looking at the stored session's e-mail. It logs
 * that choice and asks the platform opener to show the page.
 */
#include "features/profile/domain/usecases/SubscriptionPage.h"

#include <QLoggingCategory>
#include <QUrl>

#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/UrlOpener.h"

Q_LOGGING_CATEGORY(lcSubscriptionPage, "vovoruri.profile.subscription")

namespace vu {

QCoro::Task<void> openSubscriptionPage(
    std::shared_ptr<VovorUriService> service, SubscriptionLinks links, std::shared_ptr<UrlOpener> opener)
{
    const std::optional<AuthorisationData> session
        = service->authorisationDataStorage()->getAuthorisationData();
    // A stored session whose e-mail is empty is treated like no session, so it gets the sales bot.
    const bool signedInWithEmail = session && !session->email.isEmpty();
    const QString url = signedInWithEmail ? links.webCabinetUrl : links.salesBotUrl;
    qCInfo(lcSubscriptionPage).noquote()
        << "Opening" << (signedInWithEmail ? "the web cabinet:" : "the sales bot:") << url;
    if (!opener->openUrl(QUrl(url)))
        qCWarning(lcSubscriptionPage).noquote() << "The system did not open" << url;
    // co_return makes this a Task<void> coroutine even though it awaits nothing.
    co_return;
}

} // namespace vu
