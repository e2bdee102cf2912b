/*
 * Hosts page widgets as full-size children and animates their arrival and departure. enter and
 * leave either finish at once or build an opacity animation, plus a vertical slide for the
 * Standard kind. They hand it to run, which tracks it in _running and cleans up when it ends.
 * finishTransitions jumps every tracked animation to its end; the Router calls it before each
 * change of the stack, so that earlier completion callbacks have run first.
 */
#include "ui/router/PageStack.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>

#include "ui/router/Router.h"

namespace vu {

PageStack::PageStack(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PageStack"));
}

PageStack::~PageStack()
{
    // Lets the router drop its page records; the page widgets are children of this view and are
    // destroyed with it.
    if (_router)
        _router->detach(this);
}

void PageStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Slide positions were computed from the old height, so running transitions are ended before
    // every page is resized to fill the view.
    finishTransitions();
    for (QObject *child : children()) {
        // Only child widgets are stretched; a child that is its own top-level window is left
        // alone.
        if (auto *page = qobject_cast<QWidget *>(child); page && page->isWindow() == false)
            page->setGeometry(rect());
    }
}

void PageStack::enter(QWidget *page, PageTransition transition, std::function<void()> done)
{
    page->setParent(this);
    page->setGeometry(rect());
    page->show();
    page->raise();
    // None forces a zero duration whatever `in` holds, and a zero or negative duration calls done
    // synchronously, before enter returns.
    const int duration = int((transition.kind == PageTransitionKind::None ? std::chrono::milliseconds(0) : transition.in).count());
    if (duration <= 0) {
        done();
        return;
    }
    auto *opacity = new QGraphicsOpacityEffect(page);
    opacity->setOpacity(0.0);
    page->setGraphicsEffect(opacity);
    auto *group = new QParallelAnimationGroup(this);
    auto *fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(duration);
    if (transition.kind == PageTransitionKind::Standard) {
        // Fade and rise: the page comes up from a quarter of its height below.
        fade->setEasingCurve(QEasingCurve::InQuad);
        auto *rise = new QPropertyAnimation(page, "pos", group);
        // With a height of 730 the page starts at y = 182 (730 / 4 in integer division) and rises
        // to 0.
        rise->setStartValue(QPoint(0, height() / 4));
        rise->setEndValue(QPoint(0, 0));
        rise->setDuration(duration);
        rise->setEasingCurve(QEasingCurve::OutCubic);
        // Moved now so the page is not drawn at 0 for a frame before the animation starts.
        page->move(0, height() / 4);
    }
    group->addAnimation(fade);
    run(group, page, std::move(done));
}

void PageStack::leave(QWidget *page, PageTransition transition, std::function<void()> done)
{
    const int duration = int((transition.kind == PageTransitionKind::None ? std::chrono::milliseconds(0) : transition.out).count());
    // A hidden page would animate unseen, so done runs at once.
    if (duration <= 0 || !page->isVisible()) {
        done();
        return;
    }
    // Raised so the leaving page fades over the page below rather than under it.
    page->raise();
    auto *opacity = new QGraphicsOpacityEffect(page);
    opacity->setOpacity(1.0);
    page->setGraphicsEffect(opacity);
    auto *group = new QParallelAnimationGroup(this);
    auto *fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(duration);
    if (transition.kind == PageTransitionKind::Standard) {
        fade->setEasingCurve(QEasingCurve::OutQuad);
        auto *sink = new QPropertyAnimation(page, "pos", group);
        sink->setStartValue(QPoint(0, 0));
        sink->setEndValue(QPoint(0, height() / 4));
        sink->setDuration(duration);
        sink->setEasingCurve(QEasingCurve::InCubic);
    }
    group->addAnimation(fade);
    run(group, page, std::move(done));
}

void PageStack::run(QAbstractAnimation *animation, QWidget *page, std::function<void()> done)
{
    _running.append(animation);
    QPointer<QWidget> guard(page);
    // Connected with this view as context, so the handler goes away if the view goes first; the
    // QPointer guard covers a page destroyed mid-animation.
    connect(animation, &QAbstractAnimation::finished, this, [this, animation, guard, done = std::move(done)] {
        _running.removeAll(animation);
        animation->deleteLater();
        if (guard) {
            // Removing the effect and resetting the position leaves the page at rest, also when
            // finishTransitions cut the animation short.
            guard->setGraphicsEffect(nullptr);
            guard->move(0, 0);
        }
        done();
    });
    animation->start();
}

void PageStack::finishTransitions()
{
    // A copy: jumping an animation to its end emits finished synchronously, and the handler
    // removes it from _running while this loop runs.
    const auto running = _running;
    for (const auto &animation : running) {
        if (animation && animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->totalDuration());
    }
}

} // namespace vu
