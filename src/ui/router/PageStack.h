#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/router/RouteDefinition.h"

class QAbstractAnimation;

namespace vu {

class Router;

// The view of the page stack inside the main window: every page fills it; covered pages stay alive
// (hidden) and keep their state. Plays the page transitions.
class PageStack : public QWidget
{
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);
    ~PageStack() override;

    Router *router() const { return _router; }

    // Shows `page` on top with its entering transition; `done` runs once it rests.
    void enter(QWidget *page, PageTransition transition, std::function<void()> done);
    // Plays the leaving transition of `page` (the page below is already shown); `done` runs after.
    void leave(QWidget *page, PageTransition transition, std::function<void()> done);
    // Brings running transitions to their end at once.
    void finishTransitions();
    bool isAnimating() const { return !_running.isEmpty(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class Router;
    void run(QAbstractAnimation *animation, QWidget *page, std::function<void()> done);

    QPointer<Router> _router;
    QList<QPointer<QAbstractAnimation>> _running;
};

} // namespace vu
