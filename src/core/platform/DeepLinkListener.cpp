#include "core/platform/DeepLinkListener.h"

#include <QUrl>

namespace vu {

std::optional<QString> launchLinkFromArguments(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return std::nullopt;
    const QString &argument = arguments.first();
    const QUrl url(argument, QUrl::StrictMode);
    // Schemes are case-insensitive; a Windows path ("C:\...") parses with the scheme "c" and is no link.
    if (!url.isValid() || url.scheme().compare(deepLinkScheme(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return argument;
}

QueuedDeepLinkListener::QueuedDeepLinkListener(std::optional<QString> launchLink, QObject *parent)
    : QObject(parent)
    , _launchLink(std::move(launchLink))
{
}

QCoro::Task<QString> QueuedDeepLinkListener::getInitialLink()
{
    co_return _launchLink.value_or(QString());
}

bool QueuedDeepLinkListener::hasListener() const
{
    return _handler && (!_hasContext || _context);
}

void QueuedDeepLinkListener::listen(QObject *context, LinkHandler handler)
{
    _context = context;
    _hasContext = context != nullptr;
    _handler = std::move(handler);
    // What arrived before anyone listened, in order. A handler may itself stop listening.
    while (!_pending.isEmpty() && hasListener()) {
        const QString link = _pending.takeFirst();
        const LinkHandler deliver = _handler;
        deliver(link);
    }
}

void QueuedDeepLinkListener::receive(const QString &link)
{
    if (!hasListener() || !_pending.isEmpty()) {
        _pending.append(link);
        return;
    }
    const LinkHandler deliver = _handler;
    deliver(link);
}

} // namespace vu
