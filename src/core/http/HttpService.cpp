/*
 * Sends every GET and POST through one QNetworkAccessManager owned by a process-lifetime singleton
 * and records each outcome with the crash reporter. send awaits the transport. Unless the caller
 * aborted, it then logs the result and adds a breadcrumb. A transport failure is reported and
 * rethrown; a 5xx status is reported before the response is returned.
 */
#include "core/http/HttpService.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include "core/async/ErrorSink.h"
#include "core/http/HttpTransport.h"
#include "core/platform/CrashReporter.h"

Q_LOGGING_CATEGORY(lcHttp, "vovoruri.http")

namespace vu {

HttpService::HttpService()
    : _client(new QNetworkAccessManager())
{
}

HttpService &HttpService::instance()
{
    // Never destroyed: requests may still be in flight when the process ends.
    static HttpService *shared = new HttpService();
    return *shared;
}

QCoro::Task<HttpResponse> HttpService::get(QUrl url, HttpHeaders headers, std::shared_ptr<http::RequestAbort> abort)
{
    // The static helpers forward to the singleton; post encodes its body as UTF-8 first.
    return instance().send(QByteArrayLiteral("GET"), std::move(url), QByteArray(), std::move(headers), std::move(abort));
}

QCoro::Task<HttpResponse> HttpService::post(QUrl url, QString body, HttpHeaders headers,
                                            std::shared_ptr<http::RequestAbort> abort)
{
    return instance().send(QByteArrayLiteral("POST"), std::move(url), body.toUtf8(), std::move(headers),
                           std::move(abort));
}

QCoro::Task<HttpResponse> HttpService::send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers,
                                            std::shared_ptr<http::RequestAbort> abort)
{
    // Query, fragment and user info are stripped once here and reused by every log line and
    // breadcrumb.
    const QString reportedUrl = http::urlForReport(url);
    std::exception_ptr failure;
    HttpResponse response;
    try {
        response = co_await http::send(_client, method, url, body, headers, abort);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure after the caller aborted is rethrown with no breadcrumb and no report.
    if (failure && abort && abort->isAborted()) {
        // The caller has already failed with its own time-out; this end is not news.
        qCDebug(lcHttp).noquote() << method << reportedUrl << "abandoned";
        std::rethrow_exception(failure);
    }

    // Read once after the await, so the breadcrumb and the report below reach the same reporter
    // even if setCrashReporter is called while captureException is awaited.
    CrashReporter *reporter = _crashReporter;
    Breadcrumb crumb;
    crumb.type = QStringLiteral("http");
    crumb.category = QStringLiteral("http");
    crumb.data.insert(QStringLiteral("url"), reportedUrl);
    crumb.data.insert(QStringLiteral("method"), QString::fromLatin1(method));

    if (failure) {
        qCWarning(lcHttp).noquote() << method << reportedUrl << "failed:" << errorText(failure);
        crumb.level = QStringLiteral("error");
        if (reporter) {
            reporter->addBreadcrumb(crumb);
            // The fresh capture is only a fallback; an AppException from the transport keeps the
            // stack of its own throw site.
            CapturedError captured = describeError(failure, StackTrace::capture(), QStringLiteral("HttpClient"));
            co_await reporter->captureException(std::move(captured));
        }
        std::rethrow_exception(failure);
    }

    qCDebug(lcHttp).noquote() << method << reportedUrl << "->" << response.statusCode;
    crumb.data.insert(QStringLiteral("status_code"), response.statusCode);
    if (reporter) {
        reporter->addBreadcrumb(crumb);
        // Both bounds are inclusive: 503 is reported, while 499 and 600 are not. The response is
        // returned either way.
        if (response.statusCode >= 500 && response.statusCode <= 599) {
            CapturedError captured;
            captured.type = QStringLiteral("SentryHttpClientError");
            captured.value = QStringLiteral("HTTP Client Error with status code: %1").arg(response.statusCode);
            captured.mechanism = QStringLiteral("HTTPClientError");
            captured.stackTrace = StackTrace::capture();
            co_await reporter->captureException(std::move(captured));
        }
    }
    co_return response;
}

} // namespace vu
