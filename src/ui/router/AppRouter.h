#pragma once

#include <QList>

#include "ui/router/RouteDefinition.h"
#include "ui/router/Router.h"

namespace vu {

// The route table of the application, in declaration order, without screens: each screen plugs its
// builder in with Router::setPageBuilder, and until it does its route shows the error page.
QList<RouteDefinition> appRouteTable();

// The application router: created on first use, lives as long as the process.
Router &appRouter();

} // namespace vu
