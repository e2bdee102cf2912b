#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <optional>

#include "ui/AppTextStyles.h"

class QHBoxLayout;
class QVariantAnimation;

namespace vu {

class SvgIcon;

// What the plain constructor takes, exactly as given.
struct ActionButtonOptions
{
    QWidget *child = nullptr;
    std::function<void()> onPressed;
    bool isNegative = false;
    bool showArrow = false;
    std::optional<QMargins> padding; // none: the standard height
    std::optional<QColor> backgroundColor;
    int arrowSize = 10;
};

struct TextButtonOptions
{
    int arrowSize = 10;
    bool showArrow = false;
    Qt::Alignment textAlign = Qt::AlignCenter;
    std::optional<TextStyle> textStyle; // used only with the arrow
};

// The shared button: brand green at rest, pressed green while held (or a fixed fill), or outlined;
// radius 10; colour changes animate. A tap completes only when released over the button.
class ActionButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kStandardHeight = 50;
    static constexpr int kRadius = 10;

    explicit ActionButton(ActionButtonOptions options, QWidget *parent = nullptr);

    static ActionButton *text(std::function<void()> onPressed, const QString &text, TextButtonOptions options = {},
                              QWidget *parent = nullptr);
    static ActionButton *negativeText(std::function<void()> onPressed, const QString &text, QWidget *parent = nullptr);
    static ActionButton *basic(QWidget *child, std::function<void()> onPressed, std::optional<QMargins> padding = {},
                               std::optional<QColor> backgroundColor = {}, QWidget *parent = nullptr);
    static ActionButton *negative(QWidget *child, std::function<void()> onPressed, QWidget *parent = nullptr);

    bool isNegative() const { return _isNegative; }
    bool showsArrow() const { return _arrow != nullptr; }
    SvgIcon *arrow() const { return _arrow; }
    QWidget *child() const { return _child; }
    // The fill as drawn right now, and the one it is moving to.
    QColor fillColor() const { return _fill; }
    QColor targetFillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

    // Replaces what the button shows (the feature button changes its look by state).
    void setContent(QWidget *child, bool showArrow, int arrowSize);
    void setBackgroundColor(std::optional<QColor> color);
    void syncFill();

private:
    QHBoxLayout *_row;
    QPointer<QWidget> _child;
    SvgIcon *_arrow = nullptr;
    std::function<void()> _onPressed;
    bool _isNegative;
    std::optional<QMargins> _padding;
    std::optional<QColor> _backgroundColor;
    QColor _fill;
    QVariantAnimation *_fillAnimation;
};

// A label in a text style.
QWidget *styledLabel(const QString &text, const TextStyle &style, Qt::Alignment alignment = Qt::AlignCenter,
                     QWidget *parent = nullptr);

} // namespace vu
