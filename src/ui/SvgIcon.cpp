/*
 * Renders SVG files into pixmaps, optionally tinted, and shows one at a fixed size in a widget
 * that ignores the mouse.
 */
#include "ui/SvgIcon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace vu {

QPixmap renderSvg(const QString &path, QSize size, QColor tint, qreal devicePixelRatio)
{
    // The pixmap holds size × ratio device pixels but reports its logical size, so the picture
    // stays sharp on high-density screens.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    if (tint.isValid()) {
        // SourceIn keeps the alpha already rendered and replaces the colour with the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    }
    return pixmap;
}

SvgIcon::SvgIcon(const QString &path, QSize size, QColor tint, QWidget *parent)
    : QWidget(parent)
    , _path(path)
    , _size(size)
    , _tint(tint)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SvgIcon::setTint(QColor tint)
{
    _tint = tint;
    update();
}

void SvgIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The SVG is rendered again on every paint, so a tint set by setTint shows at the next update.
    painter.drawPixmap(0, 0, renderSvg(_path, _size, _tint, devicePixelRatioF()));
}

} // namespace vu
