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

// This platform's backend: Windows' commands on Windows; elsewhere GNOME's settings when gsettings is
// installed, else the logged no-op. VOVORURI_SYSTEM_PROXY=none forces the no-op (demo runs and tests of
// the whole client that must leave the desktop's proxy alone).
std::shared_ptr<SystemProxy> makePlatformSystemProxy(std::shared_ptr<ProcessRunner> processes);

} // namespace vu
