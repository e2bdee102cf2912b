#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/http/HttpResponse.h"
#include "core/http/HttpTransport.h"

namespace vu {

// The one-shot plain POST of the calls that carry no bearer token: a fresh HTTP client per call,
// released as soon as its request ends, whatever the end (an abort through `abort` included). Nothing is
// reported to crash reporting, no header is added, a 3xx answer is handed back as it is, and failures
// pass on unchanged.
QCoro::Task<HttpResponse> plainPost(QUrl url, QString body, HttpHeaders headers,
                                    std::shared_ptr<http::RequestAbort> abort = {});

} // namespace vu
