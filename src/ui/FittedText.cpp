/*
 * Paints one line of text as a filled outline path, scaled evenly to fit the widget and centred in
 * it. inkBounds gives the unscaled box (advance width by font line height). heightForWidth,
 * sizeHint and paintEvent all work from that box, so the height follows the width in the text's
 * own proportion.
 */
#include "ui/FittedText.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vu {

FittedText::FittedText(const QString &text, QFont font, QColor color, QWidget *parent)
    : QWidget(parent)
    , _text(text)
    , _font(std::move(font))
    , _color(color)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRectF FittedText::inkBounds() const
{
    // The line box of the font (ascent to descent), as wide as the text advances.
    const QFontMetricsF metrics(_font);
    return {0, 0, metrics.horizontalAdvance(_text), metrics.height()};
}

int FittedText::heightForWidth(int width) const
{
    const QRectF bounds = inkBounds();
    if (bounds.width() <= 0)
        return 0;
    // The height keeps the box's aspect: a 200 × 40 box at width 100 gives ceil(40 × 100 / 200) =
    // 20. Empty text has zero width and gives 0.
    return int(std::ceil(bounds.height() * width / bounds.width()));
}

QSize FittedText::sizeHint() const
{
    const QRectF bounds = inkBounds();
    return {int(std::ceil(bounds.width())), int(std::ceil(bounds.height()))};
}

void FittedText::paintEvent(QPaintEvent *)
{
    const QRectF bounds = inkBounds();
    if (bounds.width() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The smaller ratio wins so the text fits both ways. The x and y below split the leftover
    // space evenly on both sides.
    const qreal scale = std::min(width() / bounds.width(), height() / bounds.height());
    const qreal x = (width() - bounds.width() * scale) / 2;
    const qreal y = (height() - bounds.height() * scale) / 2;
    painter.translate(x, y);
    painter.scale(scale, scale);
    QPainterPath path;
    // Glyph contours overlap in heavy weights; winding keeps them solid.
    path.setFillRule(Qt::WindingFill);
    // The baseline sits at the ascent so that the top of the line box is at y = 0 in unscaled
    // coordinates.
    path.addText(0, QFontMetricsF(_font).ascent(), _font, _text);
    painter.fillPath(path, _color);
}

} // namespace vu
