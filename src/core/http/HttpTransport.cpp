#include "core/http/HttpTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include "core/async/Wakeup.h"

namespace vu::http {

namespace {

QString decodeBody(const QByteArray &bytes, const QByteArray &contentType)
{
    QByteArray charset;
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            charset = trimmed.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    // JSON is UTF-8 by definition, and it is all this client reads.
    return QString::fromUtf8(bytes);
}

// Errors of the connection itself (codes below 200, proxies included) and a broken protocol exchange
// mean that no complete answer arrived: a body cut short by a dropped connection is one of them. The
// errors Qt derives from an HTTP status belong to answers, including the two it files under "protocol"
// (400 is ProtocolInvalidOperationError; a redirect without a usable location, ProtocolUnknownError).
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return error != QNetworkReply::NoError && (code < 200 || error == QNetworkReply::ProtocolFailure);
}

Limits &limitsSlot()
{
    static Limits limits = Limits::production();
    return limits;
}

} // namespace

const Limits &Limits::current()
{
    return limitsSlot();
}

void Limits::setCurrent(const Limits &limits)
{
    limitsSlot() = limits;
}

void RequestAbort::abort()
{
    _aborted = true;
    if (auto endTransfer = std::exchange(_endTransfer, nullptr))
        endTransfer();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QString urlForReport(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QCoro::Task<HttpResponse> send(QNetworkAccessManager *client, QByteArray method, QUrl url, QByteArray body,
                               HttpHeaders headers, std::shared_ptr<RequestAbort> abort)
{
    if (abort && abort->isAborted())
        throw HttpClientException(QStringLiteral("The request to %1 was abandoned before it was sent").arg(urlForReport(url)));
    QNetworkRequest request(url);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // The headers are the caller's alone: no cookie the server once set is kept or sent back.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const bool isGet = method == "GET";
    if (isGet) {
        // The request's headers, the bearer token among them, go with every hop: only hops that keep scheme,
        // host and port are followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setMaximumRedirectsAllowed(kMaxRedirects);
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    QNetworkReply *reply = isGet ? client->get(request)
        : method == "POST"       ? client->post(request, body)
                                 : client->sendCustomRequest(request, method, body);
    // The body is taken as it arrives, so the reply never holds more than one network read, and counted:
    // an answer that announces or reaches more than the limit is cut off there.
    const qint64 limit = Limits::current().maxResponseBytes;
    QByteArray bytes;
    bool tooLarge = false;
    const auto take = [reply, limit, &bytes, &tooLarge] {
        if (tooLarge)
            return;
        bytes += reply->read(limit + 1 - bytes.size());
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (bytes.size() > limit || (announced.isValid() && announced.toLongLong() > limit)) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    if (abort)
        abort->bind([target = QPointer<QNetworkReply>(reply)] {
            if (target)
                target->abort();
        });
    Wakeup finished;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&finished] { finished.wake(); });
    Wakeup::Awaiter untilFinished(&finished);
    co_await untilFinished;
    if (abort)
        abort->unbind();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });
    take();
    if (abort && abort->isAborted())
        throw HttpClientException(QStringLiteral("The request to %1 was abandoned").arg(urlForReport(url)));

    if (tooLarge)
        throw HttpClientException(QStringLiteral("The answer of %1 is larger than %2 bytes").arg(urlForReport(url)).arg(limit));
    if (reply->error() == QNetworkReply::InsecureRedirectError)
        throw HttpClientException(QStringLiteral("Redirect from %1 to another origin refused").arg(urlForReport(url)));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error())) {
        QString reason = reply->errorString();
        if (reason.isEmpty())
            reason = QStringLiteral("The request failed without a response");
        throw HttpClientException(reason);
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString text = QString::fromUtf8(value);
        // Repeated headers fold into one, as HTTP allows.
        response.headers[key] = response.headers.contains(key) ? response.headers[key] + QStringLiteral(", ") + text : text;
    }
    response.body = decodeBody(bytes, reply->rawHeader("Content-Type"));
    co_return response;
}

} // namespace vu::http
