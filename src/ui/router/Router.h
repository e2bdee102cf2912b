#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

#include "core/async/Lifetime.h"
#include "ui/router/NavigationObserver.h"
#include "ui/router/PageStack.h"
#include "ui/router/RouteDefinition.h"

namespace vu {

// The declarative router: a route table (first match in declaration order wins), a page stack shown in a
// PageStack view, the navigation operations and its observers. Paths match exactly; the query does not
// take part. A location no route matches shows the error page.
class Router : public QObject
{
    Q_OBJECT
public:
    explicit Router(QList<RouteDefinition> routes, QString initialLocation = QStringLiteral("/"), QObject *parent = nullptr);
    ~Router() override;

    const QList<RouteDefinition> &routes() const { return _routes; }
    const RouteDefinition *match(const QString &location) const;
    const QString &initialLocation() const { return _initialLocation; }

    // Plugs a screen (or a guard) into a route of the table.
    void setPageBuilder(const QString &path, PageBuilder builder);
    void setRedirect(const QString &path, RouteRedirect redirect);
    void addObserver(std::shared_ptr<NavigationObserver> observer);
    void removeObserver(const std::shared_ptr<NavigationObserver> &observer);

    // Shows the stack in `view`, starting at the initial location.
    void attach(PageStack *view);
    void detach(PageStack *view);
    // Whether a mounted view exists to navigate in.
    bool hasView() const { return !_view.isNull(); }
    PageStack *view() const { return _view; }

    // The page stack is replaced by the target's page.
    void go(const QString &location);
    // A page is added on top.
    void push(const QString &location);
    // The top page is replaced.
    void replace(const QString &location);
    // The top page goes; nothing happens when it is the last one.
    void pop();
    bool canPop() const { return _pages.size() > 1; }

    // Locations of the stack, bottom first, and the widget of the top page.
    QStringList stackLocations() const;
    QString currentLocation() const;
    QWidget *currentPage() const;
    // The route name a location is recorded under: its path.
    static QString routeName(const QString &location);
    // The transition a location's page enters and leaves with.
    PageTransition transitionFor(const QString &location) const;

    // The router that shows `widget`, if any.
    static Router *of(const QWidget *widget);

Q_SIGNALS:
    void navigated();

private:
    enum class Operation { Go, Push, Replace };
    struct Page
    {
        QString location;
        QPointer<QWidget> widget;
    };

    void navigate(Operation operation, const QString &location);
    QCoro::Task<void> navigateAfterRedirect(Operation operation, QString location, int depth);
    void apply(Operation operation, const QString &location);
    QWidget *build(const QString &location);
    QWidget *buildErrorPage(const QString &location, const QString &error);

    QList<RouteDefinition> _routes;
    QString _initialLocation;
    QPointer<PageStack> _view;
    QList<Page> _pages;
    std::vector<std::shared_ptr<NavigationObserver>> _observers;
    Lifetime _lifetime; // last: its guards report the router gone before any member is destroyed
};

} // namespace vu
