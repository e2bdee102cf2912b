#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace vu {

// Renders an SVG picture to a pixmap of `size` (device-pixel aware), optionally tinted: every painted
// pixel takes `tint` and keeps its own alpha. An unreadable picture gives an empty (transparent) pixmap.
QPixmap renderSvg(const QString &path, QSize size, QColor tint = {}, qreal devicePixelRatio = 1.0);

// A picture from the resources at a fixed size.
class SvgIcon : public QWidget
{
    Q_OBJECT
public:
    SvgIcon(const QString &path, QSize size, QColor tint = {}, QWidget *parent = nullptr);

    const QString &path() const { return _path; }
    QColor tint() const { return _tint; }
    void setTint(QColor tint);

    QSize sizeHint() const override { return _size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _path;
    QSize _size;
    QColor _tint;
};

} // namespace vu
