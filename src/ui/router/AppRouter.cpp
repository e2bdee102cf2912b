/*
 * Builds the application's nine routes and the single Router that serves them, which starts at the
 * root path.
 */
#include "ui/router/AppRouter.h"

#include "ui/router/Routes.h"

namespace vu {

QList<RouteDefinition> appRouteTable()
{
    // Plain routes keep the defaults: the Standard page kind and the Standard fade-and-rise
    // transition.
    auto standard = [](const QString &path, const char *screen) {
        RouteDefinition route;
        route.path = path;
        route.screen = QString::fromLatin1(screen);
        return route;
    };
    // Tab routes are custom pages whose key becomes the page widget's object name, and they switch
    // with no animation.
    auto tab = [](const QString &path, const char *screen, const char *key) {
        RouteDefinition route;
        route.path = path;
        route.screen = QString::fromLatin1(screen);
        route.pageKind = PageKind::Custom;
        route.pageKey = QString::fromLatin1(key);
        route.transition = PageTransitionKind::None;
        return route;
    };
    // The sign-in choice is custom but has no key, so its page keeps the object name its builder
    // gave it; it fades in and out.
    RouteDefinition login;
    login.path = Routes::login;
    login.screen = QStringLiteral("sign-in choice");
    login.pageKind = PageKind::Custom;
    login.transition = PageTransitionKind::Fade;

    return {
        standard(Routes::root, "first screen"),
        standard(Routes::authLoading, "first screen (forced)"),
        login,
        standard(Routes::authorisationEmail, "e-mail sign-in"),
        standard(Routes::authorisationTelegram, "Telegram sign-in"),
        tab(Routes::vpn, "VPN", "vpn_screen"),
        tab(Routes::profile, "profile", "profile_screen"),
        tab(Routes::information, "information", "information_screen"),
        tab(Routes::region, "region", "region_screen"),
    };
}

Router &appRouter()
{
    // Heap-allocated and never deleted, so no static destruction order can tear it down; the local
    // static is initialised once, even with concurrent first calls.
    static Router *router = new Router(appRouteTable(), Routes::root);
    return *router;
}

} // namespace vu
