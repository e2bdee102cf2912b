/*
 * Shared helpers for the UI tests: prepareUi installs short timings, the light theme and English;
 * TestWindow gives a shown host widget of the client's size; labelText reads the text of a named
 * label. Call prepareUi before building screens, so that the screens built afterwards find those
 * settings current.
 */
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <chrono>

#include "core/l10n/AppLocalizations.h"
#include "ui/AppTheme.h"
#include "ui/UiTimings.h"

namespace vu::test {

// Durations short enough that no test waits for the real ones.
inline UiTimings shortUiTimings()
{
    using namespace std::chrono_literals;
    UiTimings timings;
    timings.buttonColourChange = 0ms;
    timings.errorDialogSlide = 20ms;
    timings.loadingDotsStep = 5ms;
    timings.scrollingTextCycle = 200ms;
    timings.loadingIndicatorCycle = 50ms;
    timings.standardTransition = 30ms;
    timings.loginFadeIn = 50ms;
    timings.loginFadeOut = 30ms;
    timings.tabTransition = 30ms;
    return timings;
}

inline void useLanguage(const QString &code)
{
    AppLocalizations::setCurrent(lookupAppLocalizations(code));
}

inline void prepareUi()
{
    UiTimings::setCurrent(shortUiTimings());
    AppTheme::applyLightTheme(*qApp);
    useLanguage(QStringLiteral("en"));
}

// A window of the client's size to put things in.
struct TestWindow
{
    QWidget window;
    TestWindow()
    {
        window.resize(420, 730);
        window.show();
    }
};

inline QString labelText(const QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    // A missing label yields a marker text such as <missing InformationTitle> instead of a null
    // dereference, so a comparison fails with a readable value.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace vu::test
