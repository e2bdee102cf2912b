#include "ui/AppTextStyles.h"

#include <QLabel>

#include "ui/AppTheme.h"

namespace vu {

void TextStyle::applyTo(QLabel *label) const
{
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // A label inside a button draws with the button's text role (white in the theme): black text on an
    // outlined button needs it too.
    palette.setColor(QPalette::ButtonText, color);
    label->setPalette(palette);
    // A label takes its parent's foreground role unless it has its own: inside a button that is the
    // button text, whatever colour the style gives.
    label->setForegroundRole(QPalette::WindowText);
}

namespace AppTextStyles {

TextStyle inter(int pixelSize, QFont::Weight weight, QColor color)
{
    return {AppFonts::interFont(pixelSize, weight), color};
}

TextStyle actionTextBig() { return inter(20, QFont::DemiBold, Qt::white); }
TextStyle actionTextMedium() { return inter(14, QFont::DemiBold, Qt::white); }
TextStyle actionTextBigNegative() { return inter(20, QFont::DemiBold, Qt::black); }
TextStyle actionTextMediumNegative() { return inter(14, QFont::DemiBold, Qt::black); }
TextStyle actionTextBigNegativeOpacity() { return inter(20, QFont::DemiBold, QColor(0, 0, 0, 125)); }
TextStyle actionTextMediumNegativeOpacity() { return inter(14, QFont::DemiBold, QColor(0, 0, 0, 125)); }
TextStyle body() { return inter(14, QFont::Normal, QColor::fromRgba(0xDD000000)); }

} // namespace AppTextStyles

} // namespace vu
