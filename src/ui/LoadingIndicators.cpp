/*
 * Loading indicators, each driven by a timer or QVariantAnimation that it owns as a child.
 * LoadingDots changes its text on every tick. The two ball indicators loop a phase from 0 to 1
 * without end and repaint on each change, offsetting each ball's phase by its index.
 * ScrollingTextAnimation loops a value from 1 to 0, clips its text to a shrinking box and reports
 * each value. Cycle lengths are read from UiTimings::current() when a widget is built, so timings
 * must be set before then.
 */
#include "ui/LoadingIndicators.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

#include "ui/AppTextStyles.h"
#include "ui/UiTimings.h"

namespace vu {

LoadingDots::LoadingDots(QWidget *parent)
    : QLabel(parent)
    , _timer(new QTimer(this))
{
    AppTextStyles::actionTextMedium().applyTo(this);
    setText(QString(_count, QLatin1Char('.')));
    connect(_timer, &QTimer::timeout, this, &LoadingDots::step);
    _timer->start(UiTimings::current().loadingDotsStep);
}

void LoadingDots::step()
{
    // Counts 1, 2, … 8, then 8 % 8 + 1 wraps back to 1.
    _count = _count % 8 + 1;
    setText(QString(_count, QLatin1Char('.')));
}

ThreeBounceIndicator::ThreeBounceIndicator(QColor color, QWidget *parent)
    : QWidget(parent)
    , _color(color)
    , _phase(new QVariantAnimation(this))
{
    setFixedSize(24, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _phase->setStartValue(0.0);
    _phase->setEndValue(1.0);
    // At least 1 ms, so a zero timing still gives a valid looping animation.
    _phase->setDuration(std::max(1, int(UiTimings::current().loadingIndicatorCycle.count())));
    // A loop count of -1 repeats without end, for as long as the animation exists.
    _phase->setLoopCount(-1);
    connect(_phase, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    _phase->start();
}

bool ThreeBounceIndicator::isRunning() const
{
    return _phase->state() == QAbstractAnimation::Running;
}

void ThreeBounceIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color);
    const qreal phase = _phase->currentValue().toReal();
    const qreal radius = 4.0;
    for (int i = 0; i < 3; ++i) {
        // Each ball beats in turn: scale 0 → 1 → 0 over its part of the cycle.
        const qreal local = std::fmod(phase - i * 0.16 + 1.0, 1.0);
        // A ball shows for 80 % of its cycle, growing and shrinking along half a sine wave, and is
        // invisible for the rest. At local 0.4 it is full size.
        const qreal scale = local < 0.8 ? std::sin(local / 0.8 * M_PI) : 0.0;
        // The centres are at x = 4, 12 and 20; with radius 4 they fill the 24 px width exactly.
        const QPointF centre(4.0 + i * 8.0, height() / 2.0);
        painter.drawEllipse(centre, radius * scale, radius * scale);
    }
}

BallSpinFadeIndicator::BallSpinFadeIndicator(QColor color, QSize size, QWidget *parent)
    : QWidget(parent)
    , _color(color)
    , _size(size)
    , _phase(new QVariantAnimation(this))
{
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _phase->setStartValue(0.0);
    _phase->setEndValue(1.0);
    _phase->setDuration(std::max(1, int(UiTimings::current().ballSpinFadeCycle.count())));
    _phase->setLoopCount(-1);
    connect(_phase, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    _phase->start();
}

bool BallSpinFadeIndicator::isRunning() const
{
    return _phase->state() == QAbstractAnimation::Running;
}

qreal BallSpinFadeIndicator::ballScale(int index) const
{
    // Each ball runs the same cycle (full, down to 0.4 halfway, full again), an eighth behind the one before.
    const qreal phase = _phase->currentValue().toReal();
    // Ball 2 at phase 0.1: 0.1 − 0.25 + 1 = 0.85, so its scale is 1 − 0.6 × sin(0.85π) ≈ 0.73.
    const qreal local = std::fmod(phase - qreal(index) / kBalls + 1.0, 1.0);
    return 1.0 - 0.6 * std::sin(local * M_PI);
}

void BallSpinFadeIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal side = std::min(width(), height());
    // Each ball's radius is a tenth of the side, and the ring is pulled in by that much so
    // full-size balls stay inside the square.
    const qreal ballRadius = side / 10.0;
    const qreal ringRadius = side / 2.0 - ballRadius;
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kBalls; ++i) {
        const qreal angle = 2.0 * M_PI * i / kBalls;
        // Angle 0 is at the top; sine for x and minus cosine for y go clockwise on screen.
        const QPointF at(centre.x() + ringRadius * std::sin(angle), centre.y() - ringRadius * std::cos(angle));
        const qreal scale = ballScale(i);
        QColor fill = _color;
        // Opacity follows the scale and is multiplied into the colour's own alpha.
        fill.setAlphaF(_color.alphaF() * scale);
        painter.setBrush(fill);
        painter.drawEllipse(at, ballRadius * scale, ballRadius * scale);
    }
}

ScrollingTextAnimation::ScrollingTextAnimation(const QString &text, int width, QWidget *parent)
    : QWidget(parent)
    , _text(text)
    , _width(width)
    , _animation(new QVariantAnimation(this))
{
    setFont(AppTextStyles::actionTextBigNegative().font);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _animation->setStartValue(1.0);
    _animation->setEndValue(0.0);
    _animation->setDuration(std::max(1, int(UiTimings::current().scrollingTextCycle.count())));
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _value = value.toReal();
        update();
        Q_EMIT valueChanged(_value);
    });
    _animation->start();
}

int ScrollingTextAnimation::clipWidth() const
{
    // Width 200 and value 0.5 give round(250 × 0.5) = 125.
    return int(std::round((_width + kTrailingSpace) * _value));
}

int ScrollingTextAnimation::textLeft() const
{
    // Always zero or negative: with clipWidth 125 the block starts at −125, so its right edge
    // stays at the clip's right edge.
    return clipWidth() - (_width + kTrailingSpace);
}

QSize ScrollingTextAnimation::sizeHint() const
{
    return {_width + kTrailingSpace, fontMetrics().height()};
}

void ScrollingTextAnimation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setClipRect(QRect(0, 0, clipWidth(), height()));
    painter.setPen(Qt::black);
    // The block is the given width and the trailing space, whatever the text's own width: a text wider
    // than the block keeps its start, a narrower one starts at the block's left edge.
    painter.drawText(QRect(textLeft(), 0, _width + kTrailingSpace, height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
}

} // namespace vu
