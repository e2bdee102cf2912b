#pragma once

#include <QString>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QWidget;

namespace vu {

// How a page enters and leaves.
enum class PageTransitionKind {
    Standard, // the platform's standard one: fade and rise (Android style, on every platform)
    Fade,     // fades in and out (the sign-in choice: 500 ms in, 300 ms out)
    None,     // appears and goes at once
};

struct PageTransition
{
    PageTransitionKind kind = PageTransitionKind::Standard;
    std::chrono::milliseconds in {0};
    std::chrono::milliseconds out {0};
};

// A location resolved against the route table.
struct RouteMatch
{
    QString location; // as asked for, query included
    QString path;     // the path alone
    QUrlQuery query;
};

using PageBuilder = std::function<QWidget *(const RouteMatch &)>;
// Runs each time the route's location is resolved; answers the location to show instead (the same
// location, or an empty text, means no redirect).
using RouteRedirect = std::function<QCoro::Task<QString>(QString location)>;

// The durations a transition kind runs with, from the current UI timings.
PageTransition pageTransition(PageTransitionKind kind);

enum class PageKind { Standard, Custom };

struct RouteDefinition
{
    QString path;
    QString screen; // what the route shows, for diagnostics
    PageKind pageKind = PageKind::Standard;
    QString pageKey; // custom pages only
    PageTransitionKind transition = PageTransitionKind::Standard;
    PageBuilder builder;    // none yet: the route shows the error page
    RouteRedirect redirect; // optional guard
};

} // namespace vu
