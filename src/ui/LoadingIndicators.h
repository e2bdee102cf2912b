#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

class QTimer;
class QVariantAnimation;

namespace vu {

// A text of one to eight full stops that grows every step and starts again at one; white 14 semibold.
// The timer belongs to the control and stops with it.
class LoadingDots : public QLabel
{
    Q_OBJECT
public:
    explicit LoadingDots(QWidget *parent = nullptr);
    int count() const { return _count; }

private:
    void step();

    QTimer *_timer;
    int _count = 1;
};

// Three balls that beat one after the other (the loading look of the feature button), 24 × 16.
class ThreeBounceIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit ThreeBounceIndicator(QColor color = Qt::white, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {24, 16}; }
    bool isRunning() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
    QVariantAnimation *_phase;
};

// Eight balls on a circle that shrink and fade one after the other, so the gap seems to spin.
class BallSpinFadeIndicator : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBalls = 8;

    BallSpinFadeIndicator(QColor color, QSize size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return _size; }
    QColor color() const { return _color; }
    bool isRunning() const;
    // Scale and opacity of ball `index` (0 at the top, clockwise) at the current phase.
    qreal ballScale(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
    QSize _size;
    QVariantAnimation *_phase;
};

// One line of text wiped out to the left, again and again: a clip box of (width + 50) × value, aligned
// left, with a block of width + 50 pinned to its right edge and the text left-aligned in that block,
// while value runs from 1 down to 0.
class ScrollingTextAnimation : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTrailingSpace = 50;

    ScrollingTextAnimation(const QString &text, int width, QWidget *parent = nullptr);

    qreal value() const { return _value; }
    int clipWidth() const;
    // Where the block, and so the text, starts, relative to the control's left edge.
    int textLeft() const;
    const QString &text() const { return _text; }
    QSize sizeHint() const override;

Q_SIGNALS:
    // Every step of the wipe, so that what follows the box can move with its right edge.
    void valueChanged(qreal value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    int _width;
    qreal _value = 1.0;
    QVariantAnimation *_animation;
};

} // namespace vu
