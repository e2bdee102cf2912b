/*
 * Paints the sign-in backdrop: an illustration that slides in from the right once, with a vertical
 * fade of the background colour over it. The slide animation runs from 1 to 0 and repaints on each
 * value. illustrationOffset multiplies the illustration size by that value, and paintEvent shifts
 * the resting rectangle by the result. _started limits the slide to the first show.
 */
#include "features/authorisation/presentation/AuthorisationScreenDecorationLayout.h"

#include <QEasingCurve>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include "ui/AppTheme.h"
#include "ui/UiTimings.h"

namespace vu {

AuthorisationScreenDecorationLayout::AuthorisationScreenDecorationLayout(QWidget *parent)
    : QWidget(parent)
    , _illustration(QStringLiteral(":/assets/images/codding_astronaut.png"))
    , _slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("AuthorisationScreenDecorationLayout"));
    // Clicks pass through to the form drawn on top.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _slide->setStartValue(1.0);
    _slide->setEndValue(0.0);
    _slide->setDuration(int(UiTimings::current().signInIllustrationSlide.count()));
    _slide->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void AuthorisationScreenDecorationLayout::setIllustrationShown(bool shown)
{
    if (shown == _illustrationShown)
        return;
    _illustrationShown = shown;
    update();
}

QRectF AuthorisationScreenDecorationLayout::illustrationRect() const
{
    // Centred horizontally, 180 pixels down. In a widget 400 wide the image spans x 50 to 350.
    return {(width() - kIllustrationSize) / 2.0, qreal(kIllustrationTop), qreal(kIllustrationSize),
            qreal(kIllustrationSize)};
}

qreal AuthorisationScreenDecorationLayout::illustrationOffset() const
{
    // It slides over its own width: before the first frame it waits that far to the right of its place.
    if (!_started)
        return kIllustrationSize;
    // Once the animation has stopped the offset is 0, so the image stays at rest. While it runs, a
    // progress of 0.5 gives 150 pixels.
    const qreal progress = _slide->state() == QAbstractAnimation::Running ? _slide->currentValue().toReal() : 0.0;
    return kIllustrationSize * progress;
}

void AuthorisationScreenDecorationLayout::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_started)
        return;
    // After the first frame, once.
    QTimer::singleShot(0, this, [this] {
        // Checked again because several show events can queue several timers before the first one
        // fires.
        if (_started)
            return;
        _started = true;
        _slide->start();
        update();
    });
}

void AuthorisationScreenDecorationLayout::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (_illustrationShown && !_illustration.isNull())
        painter.drawImage(illustrationRect().translated(illustrationOffset(), 0), _illustration);

    // Runs from bottom to top: stop 0 is opaque background, and stops 0.4 and 1 are transparent.
    // The fade therefore covers the lower 40 % and leaves the rest clear.
    QLinearGradient fade(QPointF(0, height()), QPointF(0, 0));
    QColor background = AppColors::color(AppColors::lightBackground);
    fade.setColorAt(0.0, background);
    background.setAlphaF(0.0);
    fade.setColorAt(0.4, background);
    fade.setColorAt(1.0, background);
    painter.fillRect(rect(), fade);
}

} // namespace vu
