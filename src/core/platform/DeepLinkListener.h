#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vu {

// The scheme under which the operating system hands links to the program ("vovoruri://app/login?...").
inline QString deepLinkScheme()
{
    return QStringLiteral("vovoruri");
}

// The link the program was started with: the command line holds exactly one argument and it is a link of
// our scheme. Any other command line (none, several arguments, a file name, a link of another scheme)
// gives none: arguments are otherwise ignored. `arguments` excludes the program's own name.
std::optional<QString> launchLinkFromArguments(const QStringList &arguments);

// The platform's deep-link listener: the link that launched the program, and the links handed to it
// while it runs.
class DeepLinkListener
{
public:
    using LinkHandler = std::function<void(const QString &link)>;

    virtual ~DeepLinkListener() = default;

    // The link that launched the program; empty when there was none.
    virtual QCoro::Task<QString> getInitialLink() = 0;

    // Subscribes to the links received while the program runs, as long as `context` lives. Links that
    // arrived before anyone listened were kept: the first subscriber gets them at once, in arrival order.
    virtual void listen(QObject *context, LinkHandler handler) = 0;
};

// The listener of this program: the launch link is known at start, later links come from the running
// instance's local socket (SingleInstance) through receive().
class QueuedDeepLinkListener : public QObject, public DeepLinkListener
{
    Q_OBJECT
public:
    explicit QueuedDeepLinkListener(std::optional<QString> launchLink, QObject *parent = nullptr);

    QCoro::Task<QString> getInitialLink() override;
    void listen(QObject *context, LinkHandler handler) override;

    // A link handed to the running program; kept until someone listens.
    void receive(const QString &link);

    // Links waiting for a listener.
    int pendingCount() const { return int(_pending.size()); }

private:
    bool hasListener() const;

    std::optional<QString> _launchLink;
    QStringList _pending;
    QPointer<QObject> _context;
    bool _hasContext = false;
    LinkHandler _handler;
};

} // namespace vu
