#pragma once

#include <QApplication>

#include "core/platform/CrashReporter.h"

namespace vu {

// The application object. An exception that escapes an event handler is caught here and taken to the
// error sink instead of ending the process.
class VovorUriApplication : public QApplication
{
    Q_OBJECT
public:
    VovorUriApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Installs the handler of Qt's own diagnostics: each message is printed the way Qt prints it by
// default; Qt's warnings, criticals and fatals are then handed to crash reporting without waiting.
// Messages of the program's own categories ("vovoruri.*") are developer log only.
void installQtMessageHook(CrashReporter *reporter);
void removeQtMessageHook();

} // namespace vu
