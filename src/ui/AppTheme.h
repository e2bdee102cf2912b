#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace vu {

// Colours that carry meaning across the program.
namespace AppColors {
inline constexpr QRgb brandGreen = 0xFF47A98E;
inline constexpr QRgb pressedGreen = 0xFF3B8E76;
inline constexpr QRgb loadingGreen = 0xFF7FC0AD;
inline constexpr QRgb errorRed = 0xFFEB6467;
inline constexpr QRgb darkBar = 0xFF28272F;
inline constexpr QRgb lightBackground = 0xFFF3F3F3;
inline constexpr QRgb telegramBlue = 0xFF3DABE5;
inline constexpr QRgb messageGrey = 0xFF28272F;
inline constexpr QRgb hintGrey = 0xFF9E9E9E;
inline constexpr QRgb statementGrey = 0xFF7A7A7A;
inline constexpr QRgb divider = 0x1F000000;
inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }
} // namespace AppColors

// Font families bundled with the application.
namespace AppFonts {
inline constexpr const char *inter = "Inter";
inline constexpr const char *unbounded = "Unbounded"; // large brand words, weight 900
inline constexpr const char *mont = "Montserrat";     // stands in for "Mont" in app-bar titles

// Registers the bundled fonts once per process; true when all of them loaded.
bool ensureLoaded();

// A font of `family` sized in logical pixels.
QFont font(const char *family, int pixelSize, QFont::Weight weight = QFont::Normal);
inline QFont interFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    return font(inter, pixelSize, weight);
}
} // namespace AppFonts

// The light theme: Inter by default, light background, brand-green primary colour, Fusion style so the
// look is the same on every platform, and no scroll bar on any scrolling screen.
class AppTheme
{
public:
    static void applyLightTheme(QApplication &application);
};

} // namespace vu
