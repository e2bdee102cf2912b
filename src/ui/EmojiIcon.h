#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;

namespace vu {

// Region emoji (country flags, the rocket of the fastest choice) are drawn as pictures from the bundled
// emoji set: neither Debian's fonts nor Windows' default text rendering draw flag emoji (Windows shows two
// letters). An emoji the set has no picture for is drawn as text.

// The resource path of the picture of `emoji` (":/assets/emoji/1f1f3-1f1f1.svg"), or empty when the set
// has none.
QString emojiPicturePath(const QString &emoji);

// Draws `emoji` into the square `box`: its picture, or else the text in `font` at the box's height, scaled
// down to fit the box.
void paintEmoji(QPainter &painter, const QRectF &box, const QString &emoji, const QFont &font);

// An emoji in a square of `size` logical pixels.
class EmojiIcon : public QWidget
{
    Q_OBJECT
public:
    EmojiIcon(const QString &emoji, int size, QWidget *parent = nullptr);

    const QString &emoji() const { return _emoji; }
    void setEmoji(const QString &emoji);
    // Whether the emoji is drawn as a picture (not as text).
    bool hasPicture() const { return !_picturePath.isEmpty(); }

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _emoji;
    QString _picturePath;
    int _size;
};

} // namespace vu
