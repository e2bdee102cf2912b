#pragma once

#include <QMap>
#include <QString>

#include "core/errors/AppException.h"

namespace vu {

// Request headers: name to value, sent exactly as given.
using HttpHeaders = QMap<QString, QString>;

// A response as the callers read it: whatever the status, it is an answer, not an error.
struct HttpResponse
{
    int statusCode = 0;
    QMap<QString, QString> headers; // names in lower case
    QString body; // decoded by the charset of the content type (UTF-8 when none is named)

    QString header(const QString &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QString &name) const { return headers.contains(name.toLower()); }
};

// The HTTP client could not produce a response: name resolution, refused or reset connection, TLS,
// aborted transfer, too many redirects.
class HttpClientException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("ClientException"); }
    QString toString() const override { return QStringLiteral("ClientException: ") + message(); }
};

} // namespace vu
