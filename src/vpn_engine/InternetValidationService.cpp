#include "vpn_engine/InternetValidationService.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

#include "core/async/Wakeup.h"

Q_LOGGING_CATEGORY(lcProbe, "vovoruri.validation")

namespace vu {

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A static coroutine with its state in its own frame: the service may go away while a probe runs.
QCoro::Task<bool> probe(QString url, std::chrono::milliseconds headerLimit)
{
    qCDebug(lcProbe).noquote() << "Internet validation (" + url + "): starting";

    // A client of its own per probe, with the library's defaults.
    QNetworkAccessManager manager;
    QNetworkRequest request {QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    // Phase one: the final status line and headers, within the limit.
    Wakeup headers;
    bool timedOut = false;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&headers, raw = reply.get()] {
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && !isRedirect(status.toInt()))
            headers.wake();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [&headers] { headers.wake(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&headers, &timedOut] {
        if (headers.woken)
            return;
        timedOut = true;
        headers.wake();
    });
    limit.start(headerLimit);
    Wakeup::Awaiter untilHeaders(&headers);
    co_await untilHeaders;
    limit.stop();

    if (timedOut) {
        reply->abort();
        qCDebug(lcProbe).noquote() << "Internet validation (" + url + "): no answer within the limit";
        co_return false;
    }

    // Phase two: the whole body, without a limit.
    if (!reply->isFinished()) {
        Wakeup body;
        QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [&body] { body.wake(); });
        Wakeup::Awaiter untilBody(&body);
        co_await untilBody;
    }

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    // A transport failure (connection refused, TLS, a broken body) is no answer; an HTTP error status is
    // judged by its code.
    const bool transportFailed = reply->error() != QNetworkReply::NoError && status == 0;
    const bool bodyFailed = reply->error() == QNetworkReply::RemoteHostClosedError
        || reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError
        || reply->error() == QNetworkReply::NetworkSessionFailedError || reply->error() == QNetworkReply::UnknownNetworkError;
    if (transportFailed || bodyFailed) {
        qCDebug(lcProbe).noquote() << "Internet validation (" + url + "): failed:" << reply->errorString();
        co_return false;
    }
    qCDebug(lcProbe).noquote() << "Internet validation (" + url + "): response: " + QString::number(status);
    co_return status > 0 && status < 400;
}

} // namespace

InternetValidationService::InternetValidationService(std::chrono::milliseconds headerLimit)
    : _headerLimit(headerLimit)
{
}

QCoro::Task<bool> InternetValidationService::checkConnection(QString url)
{
    return probe(std::move(url), _headerLimit);
}

} // namespace vu
