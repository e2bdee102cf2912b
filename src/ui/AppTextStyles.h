#pragma once

#include <QColor>
#include <QFont>

class QLabel;

namespace vu {

// A font with its colour.
struct TextStyle
{
    QFont font;
    QColor color;

    // Gives `label` this style.
    void applyTo(QLabel *label) const;
};

// The shared text styles of the buttons; all semibold.
namespace AppTextStyles {
TextStyle actionTextBig();                    // white 20
TextStyle actionTextMedium();                 // white 14
TextStyle actionTextBigNegative();            // black 20
TextStyle actionTextMediumNegative();         // black 14
TextStyle actionTextBigNegativeOpacity();     // black 20, alpha 125
TextStyle actionTextMediumNegativeOpacity();  // black 14, alpha 125
// The theme's default text: Inter 14 regular, near-black.
TextStyle body();
// Any Inter style.
TextStyle inter(int pixelSize, QFont::Weight weight, QColor color);
} // namespace AppTextStyles

} // namespace vu
