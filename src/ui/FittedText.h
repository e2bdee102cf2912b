#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace vu {

// One line of text scaled to fill the width it is given (its height follows the text's proportions).
class FittedText : public QWidget
{
    Q_OBJECT
public:
    FittedText(const QString &text, QFont font, QColor color, QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    QColor color() const { return _color; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF inkBounds() const;

    QString _text;
    QFont _font;
    QColor _color;
};

} // namespace vu
