/*
 * Registers the bundled fonts and puts a Fusion-based proxy style, a light palette and a default
 * font on the application. applyLightTheme loads the fonts before it sets the application font, so
 * the family it names is already registered. The palette starts from the new style's standard
 * palette, and only the roles set here are overridden. AppStyle hooks widget polishing, so every
 * scroll area loses its scroll bars as it is polished, with no per-screen code.
 */
#include "ui/AppTheme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>

Q_LOGGING_CATEGORY(lcTheme, "vovoruri.ui.theme")

namespace vu {

namespace AppFonts {

bool ensureLoaded()
{
    // The function-local static runs the loader once per process; later calls return the cached
    // result, even a false one, without trying again.
    static const bool loaded = [] {
        const char *files[] = {":/assets/fonts/Inter-Regular.ttf", ":/assets/fonts/Inter-SemiBold.ttf",
                               ":/assets/fonts/Inter-ExtraBold.ttf", ":/assets/fonts/Unbounded-Black.ttf",
                               ":/assets/fonts/Montserrat-SemiBold.ttf"};
        bool all = true;
        // A failed file is logged and makes the result false, but the loop goes on, so the other
        // fonts still register.
        for (const char *file : files) {
            if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
                qCWarning(lcTheme) << "Could not load the bundled font" << file;
                all = false;
            }
        }
        return all;
    }();
    return loaded;
}

QFont font(const char *family, int pixelSize, QFont::Weight weight)
{
    QFont f {QString::fromLatin1(family)};
    // A pixel size rather than a point size, so the stated size is in logical pixels.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace AppFonts

namespace {

// Fusion with the theme's rules for every widget: scrolling screens scroll (wheel, touch, keys) without a
// scroll bar ever being drawn.
class AppStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    using QProxyStyle::polish;

    void polish(QWidget *widget) override
    {
        // Fusion's own polish runs first so its setup is kept. Only the bar policies change
        // afterwards, so wheel, touch and key scrolling still work.
        QProxyStyle::polish(widget);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget)) {
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
    }
};

} // namespace

void AppTheme::applyLightTheme(QApplication &application)
{
    AppFonts::ensureLoaded();
    // If Fusion cannot be created, the application keeps its current style, and the palette below
    // is still applied.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(new AppStyle(fusion));

    // Roles not set below keep the standard values of the style just installed.
    QPalette palette = application.style()->standardPalette();
    const QColor background = AppColors::color(AppColors::lightBackground);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    // White button text suits filled green buttons; labels on outlined buttons override this role
    // through TextStyle::applyTo.
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, AppColors::color(AppColors::brandGreen));
    palette.setColor(QPalette::Highlight, AppColors::color(AppColors::brandGreen));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, AppColors::color(AppColors::hintGrey));
    application.setPalette(palette);
    application.setFont(AppFonts::interFont(14));
}

} // namespace vu
