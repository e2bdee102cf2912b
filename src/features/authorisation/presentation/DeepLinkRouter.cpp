/*
 * Turns the links handed to the program into sign-ins and keeps their tokens out of the log. Links
 * arrive two ways: the constructor subscribes to the listener for links that come while the
 * program runs, and handleInitialLink asks once for the launch link. Both routes end in
 * handleDeepLink, which logs a redacted copy and starts handleLoginDeepLink only for the path
 * "/login". That coroutine takes a snapshot of the account session and signs in with the two
 * tokens. If the sign-in is refused, it puts the snapshot back; if it succeeds, it navigates to
 * the VPN route.
 */
#include "features/authorisation/presentation/DeepLinkRouter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUrlQuery>

#include "account/VovorUriService.h"
#include "core/async/Launch.h"
#include "core/errors/AppException.h"
#include "core/platform/DeepLinkListener.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"

Q_LOGGING_CATEGORY(lcDeepLinks, "vovoruri.deeplinks")

namespace vu {

namespace {

const QString kAccessToken = QStringLiteral("accessToken");
const QString kRefreshToken = QStringLiteral("refreshToken");
const QString kLoginPath = QStringLiteral("/login");

QPointer<DeepLinkRouter> &processInstance()
{
    // Because this is a QPointer, instance() returns null once the router has been destroyed,
    // rather than a dangling pointer.
    static QPointer<DeepLinkRouter> instance;
    return instance;
}

bool isTokenParameter(const QString &name)
{
    // This matches names in any case ("ACCESSTOKEN" too), while queryValue reads only the exact
    // names. Redaction therefore covers more spellings than sign-in accepts.
    return name.compare(kAccessToken, Qt::CaseInsensitive) == 0 || name.compare(kRefreshToken, Qt::CaseInsensitive) == 0;
}

std::optional<QString> queryValue(const QUrlQuery &query, const QString &name)
{
    // A missing item gives nullopt, but an item present with no value ("accessToken=") gives an
    // empty string, and that passes the presence check in handleLoginDeepLink.
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

QString redactedLink(const QUrl &link)
{
    if (!link.isValid())
        return QStringLiteral("(unreadable link)");
    QUrl shown = link;
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        // Items are read fully encoded so that writing them back does not turn escaped "&" or "="
        // inside values into separators. Only the name is decoded, for the comparison, so a name
        // spelled with percent escapes is still caught.
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        for (auto &item : items) {
            const QString name = QUrl::fromPercentEncoding(item.first.toUtf8());
            if (isTokenParameter(name))
                item.second = QStringLiteral("***");
        }
        QUrlQuery redacted;
        redacted.setQueryItems(items);
        shown.setQuery(redacted);
    }
    // The part after "#" carries nothing the client reads, but may hold a token put there by mistake.
    if (shown.hasFragment())
        shown.setFragment(QStringLiteral("***"));
    // RemovePassword drops only the password; a user name in the link is still printed.
    return shown.toString(QUrl::RemovePassword);
}

DeepLinkRouter::DeepLinkRouter(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _dependencies(std::move(dependencies))
{
    if (_dependencies.listener) {
        _dependencies.listener->listen(this, [this](const QString &link) {
            // StrictMode rejects a link containing characters not allowed in a URL. Such a link is
            // never printed, so none of its text reaches the log.
            const QUrl uri(link, QUrl::StrictMode);
            if (!uri.isValid()) {
                qCInfo(lcDeepLinks) << "Получен deep link:" << "(unreadable link, ignored)";
                return;
            }
            handleDeepLink(uri);
        });
    }
}

DeepLinkRouter *DeepLinkRouter::instance()
{
    return processInstance().data();
}

QCoro::Task<void> DeepLinkRouter::initDeepLinkingRouter(Dependencies dependencies)
{
    QPointer<DeepLinkRouter> &instance = processInstance();
    // The router is parented to the application object. A second call reuses the existing instance
    // and ignores the new dependencies.
    if (!instance)
        instance = new DeepLinkRouter(std::move(dependencies), QCoreApplication::instance());
    const QPointer<DeepLinkRouter> router = instance;
    // Only the lookup of the launch link is awaited; handleDeepLink starts the sign-in with launch
    // and does not wait for it.
    QCoro::Task<void> handling = router->handleInitialLink();
    co_await handling;
}

QCoro::Task<void> DeepLinkRouter::handleInitialLink()
{
    const LifetimeGuard alive = _lifetime.guard();
    // The listener is copied into the coroutine frame, so it stays alive across the await even if
    // the router is destroyed.
    const std::shared_ptr<DeepLinkListener> listener = _dependencies.listener;
    std::optional<QUrl> link;
    try {
        if (!listener)
            throw AppException(QStringLiteral("No deep-link listener"));
        QCoro::Task<QString> asking = listener->getInitialLink();
        const QString text = co_await asking;
        const QUrl parsed(text, QUrl::StrictMode);
        // An empty or unreadable answer counts as none.
        if (!text.isEmpty() && parsed.isValid())
            link = parsed;
    } catch (...) {
        // Every failure, including a missing listener, ends here as a warning, so this task never
        // throws.
        qCWarning(lcDeepLinks).noquote() << "Error getting initial app link:" << errorText(std::current_exception());
        co_return;
    }
    if (!alive)
        co_return;
    qCInfo(lcDeepLinks).noquote() << "Получен initial link:" << (link ? redactedLink(*link) : QStringLiteral("null"));
    if (link)
        handleDeepLink(*link);
}

void DeepLinkRouter::handleDeepLink(const QUrl &uri)
{
    qCInfo(lcDeepLinks).noquote() << "Получен deep link:" << redactedLink(uri);
    // Only the path counts, exactly: not the scheme, not the host.
    if (uri.path() == kLoginPath)
        launch(handleLoginDeepLink(uri));
}

QCoro::Task<void> DeepLinkRouter::handleLoginDeepLink(QUrl uri)
{
    const LifetimeGuard alive = _lifetime.guard();
    const QUrlQuery query(uri);
    const std::optional<QString> accessToken = queryValue(query, kAccessToken);
    const std::optional<QString> refreshToken = queryValue(query, kRefreshToken);
    // With either token missing, the throw leaves the launched task before the session is touched.
    if (!accessToken || !refreshToken)
        throw AppException(QStringLiteral("Invalid token data"));

    const std::shared_ptr<VovorUriService> account = _dependencies.account;
    if (!account)
        throw AppException(QStringLiteral("No account service to sign in with"));
    // The account service adopts the tokens before it knows they are good: a link it refuses (old, revoked)
    // must leave the session that was there.
    const VovorUriService::Session before = account->session();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> signingIn = account->loginWithTokens(*accessToken, *refreshToken);
        co_await signingIn;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Unless another sign-in has replaced the link's tokens in the meantime: that session stays.
        if (account->refreshToken() == refreshToken)
            account->restoreSession(before);
        qCWarning(lcDeepLinks) << "The login link was refused; the session stays as it was";
        // The failure is rethrown after logging, so the launched task still ends in error.
        std::rethrow_exception(failure);
    }
    // If the router was destroyed during the sign-in, the sign-in stands but no navigation
    // happens.
    if (!alive)
        co_return;
    qCInfo(lcDeepLinks) << "Signed in with the login link";
    Router *router = _dependencies.router;
    // Without a view the user is signed in but stays where they are.
    if (router && router->hasView()) {
        qCInfo(lcDeepLinks) << "Login link: going to" << Routes::vpn;
        router->go(Routes::vpn);
    }
}

} // namespace vu
