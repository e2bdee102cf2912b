/*
 * Its paintEvent fills the whole widget as an antialiased rounded rectangle of the given radius
 * and colour; outside the corners nothing is painted.
 */
#include "ui/RoundedCard.h"

#include <QPainter>
#include <QPainterPath>

namespace vu {

RoundedCard::RoundedCard(QWidget *parent, qreal radius, QColor fill)
    : QWidget(parent)
    , _radius(radius)
    , _fill(fill)
{
}

void RoundedCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.fillPath(shape, _fill);
}

} // namespace vu
