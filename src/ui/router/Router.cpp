/*
 * Resolves locations against a route table and keeps the page stack that an attached PageStack
 * displays. go, push and replace all pass through navigate. navigate either applies the change at
 * once or, for a route with a redirect guard, first runs the guard chain in a coroutine; pop works
 * on the stack directly. apply builds the page, updates _pages, starts the entering transition,
 * then tells the observers and emits navigated. Nothing is shown until attach, which goes to the
 * initial location; without a view, every navigation is dropped.
 */
#include "ui/router/Router.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/async/Launch.h"
#include "core/errors/AppException.h"
#include "ui/UiTimings.h"

Q_LOGGING_CATEGORY(lcRouter, "vovoruri.router")

namespace vu {

namespace {
// How many chained redirects are followed before the last target is shown without consulting its
// guard.
constexpr int kMaxRedirects = 5;

QString pathOf(const QString &location)
{
    // For example, "/vpn?tab=1" gives "/vpn"; a location with no path, such as "?a=1", gives "/".
    const QUrl url(location);
    const QString path = url.path();
    return path.isEmpty() ? QStringLiteral("/") : path;
}
} // namespace

PageTransition pageTransition(PageTransitionKind kind)
{
    const UiTimings &timings = UiTimings::current();
    switch (kind) {
    case PageTransitionKind::Standard:
        // Standard uses the same duration entering and leaving.
        return {kind, timings.standardTransition, timings.standardTransition};
    case PageTransitionKind::Fade:
        return {kind, timings.loginFadeIn, timings.loginFadeOut};
    case PageTransitionKind::None:
        break;
    }
    // Reached for None; PageStack uses zero duration for a None transition, so these timings do
    // not change how it plays.
    return {PageTransitionKind::None, timings.tabTransition, timings.tabTransition};
}

Router::Router(QList<RouteDefinition> routes, QString initialLocation, QObject *parent)
    : QObject(parent)
    , _routes(std::move(routes))
    , _initialLocation(std::move(initialLocation))
{
}

Router::~Router()
{
    if (_view)
        _view->_router = nullptr;
}

const RouteDefinition *Router::match(const QString &location) const
{
    // Only the path is compared, exactly: "/vpn?x=1" matches "/vpn", but "/vpn/" does not. The
    // result points into _routes, which setPageBuilder and setRedirect change in place without
    // adding or removing entries.
    const QString path = pathOf(location);
    for (const RouteDefinition &route : _routes) {
        if (route.path == path)
            return &route;
    }
    return nullptr;
}

void Router::setPageBuilder(const QString &path, PageBuilder builder)
{
    // Every route with this path gets the builder; a path not in the table is ignored silently.
    for (RouteDefinition &route : _routes) {
        if (route.path == path)
            route.builder = std::move(builder);
    }
}

void Router::setRedirect(const QString &path, RouteRedirect redirect)
{
    for (RouteDefinition &route : _routes) {
        if (route.path == path)
            route.redirect = std::move(redirect);
    }
}

void Router::addObserver(std::shared_ptr<NavigationObserver> observer)
{
    // Null observers are ignored, so apply and pop can call through every entry.
    if (observer)
        _observers.push_back(std::move(observer));
}

void Router::removeObserver(const std::shared_ptr<NavigationObserver> &observer)
{
    // Removes every entry holding this same pointer.
    std::erase(_observers, observer);
}

void Router::attach(PageStack *view)
{
    if (_view == view)
        return;
    // The previous view loses its page records; its widgets stay children of that view.
    if (_view)
        detach(_view);
    _view = view;
    view->_router = this;
    // A Go, so the stack starts from just the initial page, which apply shows without a
    // transition.
    go(_initialLocation);
}

void Router::detach(PageStack *view)
{
    // A view that is not the attached one is ignored, so a stale view's destructor cannot wipe the
    // current stack.
    if (_view != view)
        return;
    // The pages belong to the view and go with it.
    _pages.clear();
    _view = nullptr;
}

QString Router::routeName(const QString &location)
{
    return pathOf(location);
}

PageTransition Router::transitionFor(const QString &location) const
{
    const RouteDefinition *route = match(location);
    // An unmatched location, which is shown as the error page, uses the Standard transition.
    return pageTransition(route ? route->transition : PageTransitionKind::Standard);
}

QStringList Router::stackLocations() const
{
    QStringList locations;
    for (const Page &page : _pages)
        locations.append(page.location);
    return locations;
}

QString Router::currentLocation() const
{
    return _pages.isEmpty() ? QString() : _pages.last().location;
}

QWidget *Router::currentPage() const
{
    return _pages.isEmpty() ? nullptr : _pages.last().widget.data();
}

Router *Router::of(const QWidget *widget)
{
    // Walks up the parents to the nearest PageStack; returns null when there is none, or when that
    // stack has no router.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<const PageStack *>(w))
            return stack->router();
    }
    return nullptr;
}

void Router::go(const QString &location)
{
    navigate(Operation::Go, location);
}

void Router::push(const QString &location)
{
    navigate(Operation::Push, location);
}

void Router::replace(const QString &location)
{
    navigate(Operation::Replace, location);
}

void Router::navigate(Operation operation, const QString &location)
{
    // Navigation before attach or after the view has gone is logged and dropped, not queued.
    if (!_view) {
        qCInfo(lcRouter).noquote() << "No view to navigate in; ignoring" << routeName(location);
        return;
    }
    const RouteDefinition *route = match(location);
    if (route && route->redirect) {
        // The guard runs asynchronously, so the stack changes only after this call returns;
        // without a guard, it changes before navigate returns.
        launch(navigateAfterRedirect(operation, location, 0));
        return;
    }
    apply(operation, location);
}

QCoro::Task<void> Router::navigateAfterRedirect(Operation operation, QString location, int depth)
{
    // The guard tells whether the router still exists after the await; _view is checked with it
    // because the view may have gone meanwhile.
    const LifetimeGuard alive = _lifetime.guard();
    const RouteDefinition *route = match(location);
    // Copied before the await, so the coroutine holds no reference into _routes while setRedirect
    // may replace the guard.
    RouteRedirect redirect = route ? route->redirect : RouteRedirect();
    QString target = location;
    if (redirect)
        target = co_await redirect(location);
    if (!alive || !_view)
        co_return;
    // An empty or unchanged answer shows the location that was asked for.
    if (target.isEmpty() || target == location) {
        apply(operation, location);
        co_return;
    }
    qCInfo(lcRouter).noquote() << "Redirect" << routeName(location) << "->" << routeName(target);
    // Chain example: depth 0 asks L0's guard and gets L1, and each level asks the next guard.
    // Depth 5 asks L5's guard, and its answer L6 is shown without L6's guard running, so at most
    // six guards run.
    if (depth >= kMaxRedirects) {
        apply(operation, target);
        co_return;
    }
    // The operation is carried along, so a redirected push stays a push.
    QCoro::Task<void> following = navigateAfterRedirect(operation, target, depth + 1);
    co_await following;
}

void Router::apply(Operation operation, const QString &location)
{
    if (!_view)
        return;
    // Ending earlier transitions first runs their completion callbacks, which delete pages already
    // left and hide covered ones, before _pages changes again.
    _view->finishTransitions();
    // Never null: every failure yields the error page.
    QWidget *widget = build(location);
    // The first page of the view (the initial location, or where its guard redirects at launch) has
    // nothing to come in over: it appears at once.
    const PageTransition transition
        = _pages.isEmpty() ? PageTransition {PageTransitionKind::None, {}, {}} : transitionFor(location);
    const QString name = routeName(location);
    const QString previous = _pages.isEmpty() ? QString() : routeName(_pages.last().location);
    QList<Page> leaving;

    // Go takes the whole stack as leaving, Replace only the top page, Push none; Replace on an
    // empty stack just adds the page.
    switch (operation) {
    case Operation::Go:
        leaving = std::exchange(_pages, {});
        break;
    case Operation::Replace:
        if (!_pages.isEmpty())
            leaving.append(_pages.takeLast());
        break;
    case Operation::Push:
        break;
    }
    _pages.append({location, widget});

    QPointer<Router> self(this);
    // Leaving pages are not animated; they stay under the raised new page until it rests and are
    // deleted then. They are captured by value as QPointers, so pages already destroyed are
    // skipped.
    _view->enter(widget, transition, [self, leaving] {
        for (const Page &page : leaving) {
            if (page.widget)
                page.widget->deleteLater();
        }
        // The router may be gone by the time the transition ends.
        if (!self)
            return;
        // Covered pages keep their state, out of sight.
        for (qsizetype i = 0; i + 1 < self->_pages.size(); ++i) {
            if (self->_pages[i].widget)
                self->_pages[i].widget->hide();
        }
    });

    // Go and Replace are both reported as a replacement of the old top, and any first page as a
    // push with an empty previous route. For example, go("/vpn") over a stack topped by
    // "/login/email" gives didReplace("/vpn", "/login/email").
    for (const auto &observer : _observers) {
        if (operation == Operation::Push || previous.isEmpty())
            observer->didPush(name, previous);
        else
            observer->didReplace(name, previous);
    }
    // Emitted before the entering transition finishes.
    Q_EMIT navigated();
}

void Router::pop()
{
    // With one page or none there is nothing to pop.
    if (!_view || !canPop())
        return;
    _view->finishTransitions();
    const Page top = _pages.takeLast();
    const Page &below = _pages.last();
    // The page below is shown before the leaving animation starts, as leave expects.
    if (below.widget)
        below.widget->show();
    if (top.widget) {
        QPointer<QWidget> leaving = top.widget;
        // The leaving page animates with its own route's transition and is deleted when that ends.
        _view->leave(top.widget, transitionFor(top.location), [leaving] {
            if (leaving)
                leaving->deleteLater();
        });
    }
    for (const auto &observer : _observers)
        observer->didPop(routeName(top.location), routeName(below.location));
    Q_EMIT navigated();
}

QWidget *Router::build(const QString &location)
{
    const RouteDefinition *route = match(location);
    // Four cases give the error page: no matching route, no builder yet, a builder that throws,
    // and a builder that returns null.
    if (!route)
        return buildErrorPage(location, QStringLiteral("no routes for location: %1").arg(routeName(location)));
    if (!route->builder)
        return buildErrorPage(location, QStringLiteral("no screen for location: %1").arg(routeName(location)));

    RouteMatch matched;
    matched.location = location;
    matched.path = route->path;
    // The query is parsed from the full location; the path in RouteMatch is the route's own.
    matched.query = QUrlQuery(QUrl(location));
    QWidget *page = nullptr;
    try {
        page = route->builder(matched);
    } catch (...) {
        // A screen that cannot be built (a service it needs is missing) shows the error page instead.
        return buildErrorPage(location, QStringLiteral("cannot build the screen for %1: %2")
                                            .arg(routeName(location), errorText(std::current_exception())));
    }
    if (!page)
        return buildErrorPage(location, QStringLiteral("no screen for location: %1").arg(routeName(location)));
    if (route->pageKind == PageKind::Custom && !route->pageKey.isEmpty())
        page->setObjectName(route->pageKey);
    // Holds the route path, not the location with its query.
    page->setProperty("routePath", route->path);
    // Pages lie on top of each other, so a filled background keeps the page beneath from showing
    // through.
    page->setAutoFillBackground(true);
    return page;
}

QWidget *Router::buildErrorPage(const QString &location, const QString &error)
{
    qCWarning(lcRouter).noquote() << "Error page:" << error;
    // Created without a parent; PageStack::enter reparents it into the view.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("RouterErrorPage"));
    page->setProperty("routePath", routeName(location));
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    auto *title = new QLabel(QStringLiteral("Page Not Found"), page);
    title->setObjectName(QStringLiteral("errorTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto *detail = new QLabel(error, page);
    detail->setObjectName(QStringLiteral("errorDetail"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    auto *home = new QPushButton(QStringLiteral("Go to home page"), page);
    // Always goes to "/", not to the initial location; with the router as context, the connection
    // goes away if the router is destroyed first.
    connect(home, &QPushButton::clicked, this, [this] { go(QStringLiteral("/")); });
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(detail);
    layout->addSpacing(12);
    layout->addWidget(home, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

} // namespace vu
