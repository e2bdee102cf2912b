/*
 * Parses a crash-service project address into its parts and rebuilds from them the envelope
 * endpoint and a printable form. parse is the only place that checks an address, so the other
 * methods assume its rules hold.
 */
#include "core/platform/SentryDsn.h"

#include <QRegularExpression>

namespace vu {

std::optional<SentryDsn> SentryDsn::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;

    SentryDsn dsn;
    dsn.scheme = url.scheme().toLower();
    if (dsn.scheme != QLatin1String("http") && dsn.scheme != QLatin1String("https"))
        return std::nullopt;
    dsn.publicKey = url.userName(QUrl::FullyDecoded);
    dsn.host = url.host(QUrl::FullyDecoded);
    dsn.port = url.port(-1);
    if (dsn.publicKey.isEmpty() || dsn.host.isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;

    // Trailing slashes are dropped first so that the last segment is the project id: the path
    // "/sub/42/" becomes "/sub/42", which gives the prefix "/sub" and the id "42". An empty path
    // has no slash and is refused.
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
    if (lastSlash < 0)
        return std::nullopt;
    dsn.projectId = path.mid(lastSlash + 1);
    dsn.pathPrefix = path.left(lastSlash);
    // The service numbers its projects; anything else is a mistyped address.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(dsn.projectId).hasMatch())
        return std::nullopt;
    return dsn;
}

QString SentryDsn::authority() const
{
    // A host that holds a colon is an IPv6 literal, and it needs brackets before a port can follow
    // it.
    QString out = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port >= 0)
        out += QLatin1Char(':') + QString::number(port);
    return out;
}

QUrl SentryDsn::envelopeUrl() const
{
    // The prefix "/sub" and the id "42" give the path "/sub/api/42/envelope/".
    return QUrl(scheme + QLatin1String("://") + authority() + pathPrefix + QLatin1String("/api/") + projectId
        + QLatin1String("/envelope/"));
}

QString SentryDsn::toString() const
{
    return scheme + QLatin1String("://") + QString::fromUtf8(QUrl::toPercentEncoding(publicKey))
        + QLatin1Char('@') + authority() + pathPrefix + QLatin1Char('/') + projectId;
}

} // namespace vu
