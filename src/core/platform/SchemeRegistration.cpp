/*
 * Makes the system hand links of the app's scheme to the running executable for the current user.
 * On Windows it builds a fixed list of "reg add" commands and runs them in order through the
 * shared process runner. On Linux it writes a desktop entry into the user's applications folder,
 * replacing any earlier one as a whole, and then, if the xdg-mime tool was found, runs it to make
 * that entry the default handler. The static builders only compute commands and file text, so they
 * can be compared through SchemeCommand's equality. makePlatformSchemeRegistration picks the
 * implementation at compile time and fills in the paths it needs.
 */
#include "core/platform/SchemeRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/errors/AppException.h"
#include "core/platform/AppDirectories.h"
#include "core/platform/DeepLinkListener.h"

namespace vu {

namespace {

// Runs the commands one after the other; a command that cannot start or that fails ends the sequence.
QCoro::Task<void> runInOrder(std::shared_ptr<ProcessRunner> processes, QList<SchemeCommand> commands)
{
    // Both parameters are taken by value so the coroutine frame owns them across each co_await;
    // references to the caller's temporaries would dangle after the first suspension.
    for (const SchemeCommand &command : commands) {
        const QString program = command.program;
        const QStringList arguments = command.arguments;
        const QString workingDirectory;
        QCoro::Task<ProcessResult> running = processes->run(program, arguments, workingDirectory);
        const ProcessResult result = co_await running;
        // Throwing leaves the loop, so later commands never run; the message names the program and
        // its first argument, e.g. "reg add failed (exit code 1): ...".
        if (result.crashed || result.exitCode != 0)
            throw AppException(QStringLiteral("%1 %2 failed (exit code %3): %4")
                                   .arg(program, arguments.value(0), QString::number(result.exitCode),
                                        QString::fromLocal8Bit(result.standardError).trimmed()));
    }
}

// One argument of a desktop entry's Exec line, quoted: inside quotes ", `, $ and \ take a backslash,
// "%" is doubled, and the value as a whole escapes its backslashes once more.
QString execArgument(const QString &argument)
{
    // Trace for "/opt/a$b%c": the loop gives /opt/a\$b%c, "%" doubling gives /opt/a\$b%%c,
    // backslash doubling gives /opt/a\\$b%%c, and the result is wrapped in double quotes.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

} // namespace

// --- Windows -----------------------------------------------------------------------------------------

WindowsSchemeRegistration::WindowsSchemeRegistration(std::shared_ptr<ProcessRunner> processes, QString executablePath)
    : _processes(std::move(processes))
    , _executablePath(std::move(executablePath))
{
}

QList<SchemeCommand> WindowsSchemeRegistration::commandsFor(const QString &executablePath)
{
    const QString key = QStringLiteral("HKCU\\Software\\Classes\\") + deepLinkScheme();
    const QString reg = QStringLiteral("reg");
    // Quoted so a path with spaces stays one token; ",0" selects the executable's first icon
    // resource.
    const QString quotedExecutable = u'"' + executablePath + u'"';
    // Captures by reference, which is fine because the lambda is only called while this function
    // builds its return value.
    auto setDefault = [&](const QString &subKey, const QString &value) {
        // "/ve" sets the key's unnamed default value and "/f" overwrites without prompting, which
        // lets the same commands run again at every start.
        return SchemeCommand {reg,
                              {QStringLiteral("add"), subKey, QStringLiteral("/ve"), QStringLiteral("/t"),
                               QStringLiteral("REG_SZ"), QStringLiteral("/d"), value, QStringLiteral("/f")}};
    };
    return {
        setDefault(key, QStringLiteral("URL:VovorUri")),
        // An empty "URL Protocol" value is what marks the class as a URL scheme.
        {reg,
         {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("URL Protocol"), QStringLiteral("/t"),
          QStringLiteral("REG_SZ"), QStringLiteral("/d"), QString(), QStringLiteral("/f")}},
        setDefault(key + QStringLiteral("\\DefaultIcon"), quotedExecutable + QStringLiteral(",0")),
        // The link is the program's one argument.
        setDefault(key + QStringLiteral("\\shell\\open\\command"), quotedExecutable + QStringLiteral(" \"%1\"")),
    };
}

// The executable path goes into a command list built by value here, so the task does not read this
// object's members once it suspends.
QCoro::Task<void> WindowsSchemeRegistration::registerScheme()
{
    // The sequence holds its own reference to the runner: it may outlive this object.
    return runInOrder(_processes, commandsFor(_executablePath));
}

// --- Linux desktops ----------------------------------------------------------------------------------

XdgSchemeRegistration::XdgSchemeRegistration(std::shared_ptr<ProcessRunner> processes, QString executablePath,
                                             QString applicationsDirectory, QString xdgMime)
    : _processes(std::move(processes))
    , _executablePath(std::move(executablePath))
    , _applicationsDirectory(std::move(applicationsDirectory))
    , _xdgMime(std::move(xdgMime))
{
}

QByteArray XdgSchemeRegistration::desktopEntry(const QString &executablePath)
{
    // Both placeholders are filled in one pass, so "%%" produced by execArgument is not scanned
    // again; desktop launchers replace %u with the link.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=VovorUri\n"
                                         "Comment=Hands sign-in links to VovorUri\n"
                                         "Exec=%1 %u\n"
                                         "Terminal=false\n"
                                         "NoDisplay=true\n"
                                         "MimeType=x-scheme-handler/%2;\n")
                              .arg(execArgument(executablePath), deepLinkScheme());
    return entry.toUtf8();
}

QList<SchemeCommand> XdgSchemeRegistration::commandsFor(const QString &xdgMime)
{
    // An empty list makes runInOrder finish at once, so only the desktop entry is written.
    if (xdgMime.isEmpty())
        return {};
    return {{xdgMime,
             {QStringLiteral("default"), desktopFileName(), QStringLiteral("x-scheme-handler/") + deepLinkScheme()}}};
}

QCoro::Task<void> XdgSchemeRegistration::registerScheme()
{
    // Checked before anything is written, so nothing is left half done.
    if (_applicationsDirectory.isEmpty())
        throw AppException(QStringLiteral("No applications folder to register the link scheme in"));
    const QString path = QDir(ensureDirectory(_applicationsDirectory)).filePath(desktopFileName());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit; if open, write
    // or commit fails, the earlier entry stays as it was. The steps short-circuit in that order.
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(_executablePath)) < 0 || !file.commit())
        throw AppException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // Runs only after the entry exists, because xdg-mime refers to it by its file name.
    QCoro::Task<void> running = runInOrder(_processes, commandsFor(_xdgMime));
    co_await running;
}

std::shared_ptr<SchemeRegistration> makePlatformSchemeRegistration(std::shared_ptr<ProcessRunner> processes)
{
#ifdef Q_OS_WIN
    // The path is given in native form because the registry values built by commandsFor expect a
    // Windows path.
    return std::make_shared<WindowsSchemeRegistration>(
        std::move(processes), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
#else
    // findExecutable returns an empty string when the tool is missing, and writableLocation can be
    // empty; these lead to entry-only registration and to a thrown error in registerScheme.
    return std::make_shared<XdgSchemeRegistration>(
        std::move(processes), QCoreApplication::applicationFilePath(),
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
        QStandardPaths::findExecutable(QStringLiteral("xdg-mime")));
#endif
}

} // namespace vu
