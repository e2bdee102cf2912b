/*
 * Sends one POST through a client made for this call alone. The body is encoded as UTF-8 and
 * passed with the headers and abort to http::send, and its response or exception reaches the
 * caller as it is.
 */
#include "core/http/PlainHttpPost.h"

#include <QNetworkAccessManager>

#include <memory>

#include "core/http/HttpTransport.h"

namespace vu {

QCoro::Task<HttpResponse> plainPost(QUrl url, QString body, HttpHeaders headers, std::shared_ptr<http::RequestAbort> abort)
{
    // Closed on every way out, a failure included.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> client(
        new QNetworkAccessManager(), [](QNetworkAccessManager *c) { c->deleteLater(); });
    const QByteArray method("POST");
    const QByteArray payload = body.toUtf8();
    // The raw pointer stays valid across the await because `client` lives until the coroutine
    // ends; deleteLater then leaves the actual deletion to the event loop.
    QNetworkAccessManager *sender = client.get();
    HttpResponse response = co_await http::send(sender, method, url, payload, headers, abort);
    co_return response;
}

} // namespace vu
