#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/platform/ProcessRunner.h"

namespace vu {

// One program run of a scheme registration.
struct SchemeCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const SchemeCommand &) const = default;
};

// Makes the operating system hand links of our scheme ("vovoruri:") to this executable, for the current
// user only. Safe to repeat at every start: it writes the same entries again, which also follows the
// executable when it has moved.
class SchemeRegistration
{
public:
    virtual ~SchemeRegistration() = default;
    // Completes when everything has run; throws when a step cannot be done.
    virtual QCoro::Task<void> registerScheme() = 0;
};

// Windows: the per-user class keys under HKCU\Software\Classes\vovoruri, written with "reg".
class WindowsSchemeRegistration final : public SchemeRegistration
{
public:
    WindowsSchemeRegistration(std::shared_ptr<ProcessRunner> processes, QString executablePath);

    // The commands for the executable at `executablePath` (a native Windows path), in order.
    static QList<SchemeCommand> commandsFor(const QString &executablePath);

    QCoro::Task<void> registerScheme() override;

private:
    std::shared_ptr<ProcessRunner> _processes;
    QString _executablePath;
};

// Linux desktops: a desktop entry that handles x-scheme-handler/vovoruri in the user's applications folder,
// made the default handler with "xdg-mime" where that tool is installed.
class XdgSchemeRegistration final : public SchemeRegistration
{
public:
    static QString desktopFileName() { return QStringLiteral("vovoruri.desktop"); }

    // `xdgMime` empty: the tool is not installed, the entry alone is written.
    XdgSchemeRegistration(std::shared_ptr<ProcessRunner> processes, QString executablePath,
                          QString applicationsDirectory, QString xdgMime);

    // The desktop entry that starts `executablePath` with the link as its one argument.
    static QByteArray desktopEntry(const QString &executablePath);
    static QList<SchemeCommand> commandsFor(const QString &xdgMime);

    QCoro::Task<void> registerScheme() override;

private:
    std::shared_ptr<ProcessRunner> _processes;
    QString _executablePath;
    QString _applicationsDirectory;
    QString _xdgMime;
};

// This platform's registration for the running executable: Windows' keys on Windows, the desktop entry
// elsewhere.
std::shared_ptr<SchemeRegistration> makePlatformSchemeRegistration(std::shared_ptr<ProcessRunner> processes);

} // namespace vu
