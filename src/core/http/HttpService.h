#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/http/HttpResponse.h"

class QNetworkAccessManager;

namespace vu {

namespace http {
class RequestAbort;
}

class CrashReporter;

// The shared HTTP client of every bearer-authorised call. One instance for the process, created on
// first use and never closed. Every request leaves a breadcrumb (method, URL without its query, status);
// a 5xx answer is reported as a failed request and still returned; a transport failure is reported with
// its stack trace, and once the report is queued the same error reaches the caller. No status is an
// error here, no header is added, nothing is retried and there is no time limit of its own.
class HttpService
{
public:
    static HttpService &instance();

    // `abort` lets the caller end a request it has stopped waiting for (see http::RequestAbort); such a
    // request is not reported.
    static QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::shared_ptr<http::RequestAbort> abort = {});
    static QCoro::Task<HttpResponse> post(QUrl url, QString body, HttpHeaders headers,
                                          std::shared_ptr<http::RequestAbort> abort = {});

    // Where breadcrumbs and reports go; null sends them nowhere. The reporter must outlive the requests
    // started while it is set.
    void setCrashReporter(CrashReporter *reporter) { _crashReporter = reporter; }
    CrashReporter *crashReporter() const { return _crashReporter; }

    HttpService(const HttpService &) = delete;
    HttpService &operator=(const HttpService &) = delete;

private:
    HttpService();
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers,
                                   std::shared_ptr<http::RequestAbort> abort);

    QNetworkAccessManager *_client;
    CrashReporter *_crashReporter = nullptr;
};

} // namespace vu
