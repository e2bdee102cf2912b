#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vu {

// The project address of the crash-reporting service:
// {scheme}://{publicKey}@{host}[:{port}]{pathPrefix}/{projectId}
struct SentryDsn
{
    QString scheme; // "http" or "https"
    QString publicKey;
    QString host;
    int port = -1; // -1: the scheme's default
    QString pathPrefix; // "" or "/some/prefix", never with a trailing slash
    QString projectId;

    // Nothing for an address that cannot be used (no key, no project id, another scheme, garbage).
    static std::optional<SentryDsn> parse(const QString &text);

    QUrl envelopeUrl() const;
    // The address without any secret part, as envelopes carry it.
    QString toString() const;

private:
    QString authority() const;
};

} // namespace vu
