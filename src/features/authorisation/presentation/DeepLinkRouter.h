#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/async/Lifetime.h"

namespace vu {

class DeepLinkListener;
class Router;
class VovorUriService;

// A link as it may be printed: the values of its token parameters ("accessToken", "refreshToken", in any
// case) replaced by "***", and no password.
QString redactedLink(const QUrl &link);

// Receives the links the operating system hands to the program, at launch and while it runs. A login link
// (path exactly "/login", with "accessToken" and "refreshToken") signs the user in with its tokens and
// shows the VPN screen; this is how the Telegram sign-in that the choice screen opens comes back.
//
// Lives beside the sign-in screens because it is a way of signing in: it needs the account service and the
// application router, which the UI layer below the features cannot see. A login link is handled here only
// and never becomes a location of the router (whose "/login" is the choice screen), so the tokens in its
// query reach no route, breadcrumb or log.
class DeepLinkRouter : public QObject
{
    Q_OBJECT
public:
    struct Dependencies
    {
        std::shared_ptr<DeepLinkListener> listener;
        std::shared_ptr<VovorUriService> account;
        // The application router: the VPN screen is shown only while it has a view to navigate in.
        Router *router = nullptr;
    };

    // Subscribes to the links received while the program runs, from now on.
    explicit DeepLinkRouter(Dependencies dependencies, QObject *parent = nullptr);

    // Start-up: creates the process-wide instance (once), then handles the link that launched the program,
    // if any, without waiting for its sign-in. Trouble with the launch link is printed, never thrown.
    static QCoro::Task<void> initDeepLinkingRouter(Dependencies dependencies);
    static DeepLinkRouter *instance();

    // The launch link of this instance's listener (the second half of initDeepLinkingRouter).
    QCoro::Task<void> handleInitialLink();

    // One received link: a login link starts its sign-in without waiting; any other path is ignored.
    void handleDeepLink(const QUrl &uri);

    // Signs in with the link's tokens and goes to "/vpn". Fails with "Invalid token data" without both
    // tokens. A sign-in the account service refuses changes nothing: the session held before is put back.
    QCoro::Task<void> handleLoginDeepLink(QUrl uri);

private:
    Dependencies _dependencies;
    Lifetime _lifetime; // last: its guards report the object gone before any member is destroyed
};

} // namespace vu
