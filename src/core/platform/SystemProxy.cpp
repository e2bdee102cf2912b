/*
 * Turns a proxy text into a platform's list of external commands and runs them in order through a
 * shared process runner. The Windows and GNOME backends only build command lists, which
 * runSequence executes. The serial wrapper chains calls through shared turns, so each sequence
 * starts after the one before it ends. The factory picks a backend from the platform, an
 * environment switch and whether gsettings is installed.
 */
#include "core/platform/SystemProxy.h"

#include <QLoggingCategory>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QUrl>

#include "core/async/Wakeup.h"

Q_LOGGING_CATEGORY(lcSystemProxy, "vovoruri.systemproxy")

namespace vu {

namespace {

// Runs the commands one after the other; exit codes and output are not looked at. A command that
// cannot be started throws and the rest is skipped.
QCoro::Task<void> runSequence(std::shared_ptr<ProcessRunner> processes, QList<ProxyCommand> commands)
{
    // Each run is awaited before the next one starts, and an exception from run leaves the loop
    // and reaches whoever awaits the sequence.
    for (const ProxyCommand &command : commands) {
        const QString program = command.program;
        const QStringList arguments = command.arguments;
        co_await processes->run(program, arguments);
    }
}

} // namespace

WindowsSystemProxy::WindowsSystemProxy(std::shared_ptr<ProcessRunner> processes)
    : _processes(std::move(processes))
{
}

QList<ProxyCommand> WindowsSystemProxy::commandsFor(const QString &proxy)
{
    const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    // With a proxy, the list is ProxyEnable=1, ProxyServer, the WinHTTP proxy, two setx commands
    // and two powershell commands, seven in all. An empty proxy gives ProxyEnable=0, a WinHTTP
    // reset and the same four variable commands, six in all.
    const bool on = !proxy.isEmpty();
    QList<ProxyCommand> commands;
    commands.append({QStringLiteral("reg"),
                     {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("ProxyEnable"), QStringLiteral("/t"),
                      QStringLiteral("REG_DWORD"), QStringLiteral("/d"), on ? QStringLiteral("1") : QStringLiteral("0"),
                      QStringLiteral("/f")}});
    if (on) {
        commands.append({QStringLiteral("reg"),
                         {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("ProxyServer"), QStringLiteral("/t"),
                          QStringLiteral("REG_SZ"), QStringLiteral("/d"), proxy, QStringLiteral("/f")}});
        commands.append({QStringLiteral("netsh"),
                         {QStringLiteral("winhttp"), QStringLiteral("set"), QStringLiteral("proxy"),
                          QStringLiteral("proxy-server=\"") + proxy + u'"', QStringLiteral("bypass-list=\"*.local;<local>\"")}});
    } else {
        commands.append({QStringLiteral("netsh"), {QStringLiteral("winhttp"), QStringLiteral("reset"), QStringLiteral("proxy")}});
    }
    commands.append({QStringLiteral("setx"), {QStringLiteral("http_proxy"), proxy}});
    commands.append({QStringLiteral("setx"), {QStringLiteral("https_proxy"), proxy}});
    commands.append({QStringLiteral("powershell"),
                     {QStringLiteral("-Command"),
                      QStringLiteral("[System.Environment]::SetEnvironmentVariable(\"http_proxy\",\"") + proxy + QStringLiteral("\")")}});
    commands.append({QStringLiteral("powershell"),
                     {QStringLiteral("-Command"),
                      QStringLiteral("[System.Environment]::SetEnvironmentVariable(\"https_proxy\",\"") + proxy + QStringLiteral("\")")}});
    return commands;
}

// This is not a coroutine itself: the command list is built at call time and handed to the
// sequence by value.
QCoro::Task<void> WindowsSystemProxy::apply(QString proxy)
{
    // The sequence holds its own reference to the runner: it may outlive this object.
    return runSequence(_processes, commandsFor(proxy));
}

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<ProcessRunner> processes, QString gsettings)
    : _processes(std::move(processes))
    , _gsettings(std::move(gsettings))
{
}

QList<ProxyCommand> GnomeSystemProxy::commandsFor(const QString &proxy, const QString &gsettings)
{
    const QString schema = QStringLiteral("org.gnome.system.proxy");
    // An empty proxy only switches the mode to none, and the host and port keep their old values.
    if (proxy.isEmpty())
        return {{gsettings, {QStringLiteral("set"), schema, QStringLiteral("mode"), QStringLiteral("none")}}};
    const QUrl url(proxy);
    // GNOME keeps one host and port per kind; "socks://" is the core's SOCKS side, anything else its HTTP side.
    const QString kind = url.scheme().startsWith(QLatin1String("socks")) ? QStringLiteral("socks") : QStringLiteral("http");
    const QString kindSchema = schema + u'.' + kind;
    return {{gsettings, {QStringLiteral("set"), kindSchema, QStringLiteral("host"), url.host()}},
            {gsettings, {QStringLiteral("set"), kindSchema, QStringLiteral("port"), QString::number(url.port(0))}},
            {gsettings, {QStringLiteral("set"), schema, QStringLiteral("mode"), QStringLiteral("manual")}}};
}

QCoro::Task<void> GnomeSystemProxy::apply(QString proxy)
{
    return runSequence(_processes, commandsFor(proxy, _gsettings));
}

// One call's place in the queue: the next call waits on it.
struct SerialSystemProxy::Turn
{
    Wakeup done;
};

SerialSystemProxy::SerialSystemProxy(std::shared_ptr<SystemProxy> backend)
    : _backend(std::move(backend))
{
}

QCoro::Task<void> SerialSystemProxy::apply(QString proxy)
{
    auto mine = std::make_shared<Turn>();
    // The turn is swapped in at call time, before anything is awaited, so queue order is call
    // order even if the returned tasks are awaited later. The first call finds no previous turn.
    std::shared_ptr<Turn> previous = std::exchange(_last, mine);
    // Everything the sequence needs travels with it: it does not touch this object after this point.
    return runAfter(_backend, std::move(previous), std::move(mine), std::move(proxy));
}

QCoro::Task<void> SerialSystemProxy::runAfter(std::shared_ptr<SystemProxy> backend, std::shared_ptr<Turn> previous,
                                              std::shared_ptr<Turn> mine, QString proxy)
{
    // Each call waits only on the one just before it, which itself waited on its own predecessor,
    // so the chain keeps order across any number of calls.
    if (previous) {
        Wakeup::Awaiter untilPreviousEnded(&previous->done);
        co_await untilPreviousEnded;
    }
    // The guard wakes the next call however the backend ends, including by an exception, so one
    // failed sequence never stalls the queue.
    auto endTurn = qScopeGuard([mine] { mine->done.wake(); });
    co_await backend->apply(proxy);
}

QCoro::Task<void> NoSystemProxy::apply(QString proxy)
{
    // Only logs, and completes at once without touching the machine.
    if (proxy.isEmpty())
        qCInfo(lcSystemProxy) << "No system proxy settings on this platform: nothing to switch off";
    else
        qCInfo(lcSystemProxy).noquote() << "No system proxy settings on this platform: point applications at" << proxy << "yourself";
    co_return;
}

std::shared_ptr<SystemProxy> makePlatformSystemProxy(std::shared_ptr<ProcessRunner> processes)
{
    // This is checked before the platform, so the variable also overrides Windows.
    if (qEnvironmentVariable("VOVORURI_SYSTEM_PROXY") == QLatin1String("none")) {
        qCInfo(lcSystemProxy) << "System proxy changes are switched off (VOVORURI_SYSTEM_PROXY=none)";
        return std::make_shared<NoSystemProxy>();
    }
#ifdef Q_OS_WIN
    return std::make_shared<WindowsSystemProxy>(std::move(processes));
#else
    // The full path found here is the program that every GNOME command runs.
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty())
        return std::make_shared<GnomeSystemProxy>(std::move(processes), gsettings);
    qCInfo(lcSystemProxy) << "gsettings not found: the system proxy will not be changed";
    return std::make_shared<NoSystemProxy>();
#endif
}

} // namespace vu
