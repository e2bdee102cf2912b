/*
 * A line edit that paints its own white rounded background before the standard drawing. Its frame
 * is off and its base transparent, so only that shape shows behind the text.
 */
#include "ui/UiKitInputField.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/AppTheme.h"

namespace vu {

UiKitInputField::UiKitInputField(const QString &hintText, QWidget *parent)
    : QLineEdit(parent)
{
    setPlaceholderText(hintText);
    setFrame(false);
    setEchoMode(QLineEdit::Normal);
    setFont(AppFonts::interFont(16, QFont::DemiBold));
    setFixedHeight(kHeight);
    setTextMargins(16, 0, 16, 0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::PlaceholderText, AppColors::color(AppColors::hintGrey));
    setPalette(palette);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void UiKitInputField::paintEvent(QPaintEvent *event)
{
    {
        // The painter is closed in its own scope before QLineEdit paints, because a widget can
        // have only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, Qt::white);
    }
    QLineEdit::paintEvent(event);
}

} // namespace vu
