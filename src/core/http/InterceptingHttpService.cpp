/*
 * Builds the service's one request client at construction, with a 30-second connect time-out and
 * three named interceptors in order, and hands it to setClient, which accepts only one.
 */
#include "core/http/InterceptingHttpService.h"

#include "core/errors/AppException.h"

namespace vu {

InterceptingHttpService::InterceptingHttpService()
{
    InterceptingRequestClient client;
    client.connectTimeout = kConnectTimeout;
    client.interceptors = {QStringLiteral("ContentTypeInterceptor"), QStringLiteral("_ErrorReportingInterceptor"),
                           QStringLiteral("LoggingInterceptor")};
    setClient(std::move(client));
}

void InterceptingHttpService::setClient(InterceptingRequestClient client)
{
    // The constructor has already set a client, so any later call throws.
    if (_client)
        throw AppException(QStringLiteral("InterceptingHttpService already has its request client"));
    _client = std::move(client);
}

} // namespace vu
