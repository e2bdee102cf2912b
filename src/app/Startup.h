#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "core/locator/ServiceLocator.h"
#include "core/platform/CrashReporter.h"
#include "core/platform/EnvFile.h"
#include "core/platform/PlatformServices.h"
#include "ui/WindowManager.h"
#include "core/settings/AppSettings.h"

namespace vu {

// Everything the start-up chain works with. The composition root fills it with the real pieces;
// tests hand in their own.
struct StartupContext
{
    QString envFilePath = QStringLiteral(":/.env");
    PlatformServices platform;
    std::function<AppSettings()> loadSettings;
    WindowManager *windowManager = nullptr;
    CrashReporter *crashReporter = nullptr;
    ServiceLocator *registry = nullptr;
    // Installs the Qt message hook and the handlers of fatal errors (terminate, signals).
    std::function<void(CrashReporter *)> installErrorHandlers;
    // Deep links: handles the link that started the program and listens for later ones.
    std::function<QCoro::Task<void>()> initDeepLinks;
    // Starts the user interface.
    std::function<void()> runApp;
};

// Crash-reporting options the program sets; everything else keeps the client's defaults.
void configureCrashReporting(CrashReporterOptions &options, const Environment &environment);

// The start-up chain: environment file, error handlers, window, registry, deep links, then crash
// reporting, whose start runs the user interface. A failing step ends the chain: the error is
// reported and rethrown, and the user interface never starts.
QCoro::Task<void> runStartup(StartupContext context);

} // namespace vu
