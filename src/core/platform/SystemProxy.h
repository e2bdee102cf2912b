#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/platform/ProcessRunner.h"

namespace vu {

// One program run of a proxy change.
struct ProxyCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const ProxyCommand &) const = default;
};

// Points the operating system's proxy settings at the core's local listener, or switches them off.
class SystemProxy
{
public:
    virtual ~SystemProxy() = default;

    // `proxy` is the proxy text ("socks://127.0.0.1:10315"); empty switches the proxy off. Completes when
    // every command has run. A command that cannot be started ends the sequence with its error.
    virtual QCoro::Task<void> apply(QString proxy) = 0;
};

// Windows: the registry's Internet Settings, the WinHTTP proxy and the proxy environment variables.
class WindowsSystemProxy final : public SystemProxy
{
public:
    explicit WindowsSystemProxy(std::shared_ptr<ProcessRunner> processes);

    // The commands for `proxy`, in order: seven with a proxy, six without.
    static QList<ProxyCommand> commandsFor(const QString &proxy);

    QCoro::Task<void> apply(QString proxy) override;

private:
    std::shared_ptr<ProcessRunner> _processes;
};

// GNOME desktops: the "org.gnome.system.proxy" settings through gsettings.
class GnomeSystemProxy final : public SystemProxy
{
public:
    explicit GnomeSystemProxy(std::shared_ptr<ProcessRunner> processes, QString gsettings = QStringLiteral("gsettings"));

    static QList<ProxyCommand> commandsFor(const QString &proxy, const QString &gsettings = QStringLiteral("gsettings"));

    QCoro::Task<void> apply(QString proxy) override;

private:
    std::shared_ptr<ProcessRunner> _processes;
    QString _gsettings;
};

// Where the platform has no proxy settings we know how to change: logs what it would have done.
class NoSystemProxy final : public SystemProxy
{
public:
    QCoro::Task<void> apply(QString proxy) override;
};

// Runs the sequences of another backend one after another, in call order: a call waits for the sequence
// before it to end (however it ends) before its own commands start. Interleaved, a switch-off and a
// switch-on could leave the proxy on after the last call said off. A sequence runs to its end even when
// this object is destroyed meanwhile: the machine must end in the state of the last call.
class SerialSystemProxy final : public SystemProxy
{
public:
    explicit SerialSystemProxy(std::shared_ptr<SystemProxy> backend);

    QCoro::Task<void> apply(QString proxy) override;

private:
    struct Turn;
    static QCoro::Task<void> runAfter(std::shared_ptr<SystemProxy> backend, std::shared_ptr<Turn> previous,
                                      std::shared_ptr<Turn> mine, QString proxy);

    std::shared_ptr<SystemProxy> _backend;
    std::shared_ptr<Turn> _last; // the latest call's turn
};

// This platform's backend: Windows' commands on Windows; elsewhere GNOME's settings when gsettings is
// installed, else the logged no-op. VOVORURI_SYSTEM_PROXY=none forces the no-op (demo runs and tests of
// the whole client that must leave the desktop's proxy alone).
std::shared_ptr<SystemProxy> makePlatformSystemProxy(std::shared_ptr<ProcessRunner> processes);

} // namespace vu
