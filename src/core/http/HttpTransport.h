#pragma once

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "core/http/HttpResponse.h"

class QNetworkAccessManager;

namespace vu::http {

// How many redirects a GET follows inside the client before it gives up.
inline constexpr int kMaxRedirects = 5;

// What one answer may weigh. Every endpoint of the account API answers in a few kilobytes; a body
// beyond the limit is not buffered further: the transfer is aborted and the request fails.
struct Limits
{
    qint64 maxResponseBytes = 4 * 1024 * 1024;

    static Limits production() { return {}; }
    // The limits every request of the process uses; tests install smaller ones.
    static const Limits &current();
    static void setCurrent(const Limits &limits);
};

// Ends a request whose caller has stopped waiting for it (its time limit passed): the transfer is
// aborted at once, so it holds none of the client's connections, and the request fails with nobody left
// to hear it. An abort before the request is sent keeps it from being sent.
class RequestAbort
{
public:
    void abort();
    bool isAborted() const { return _aborted; }

    // The transport's side: what ends the transfer under way, until it has ended.
    void bind(std::function<void()> endTransfer) { _endTransfer = std::move(endTransfer); }
    void unbind() { _endTransfer = nullptr; }

private:
    std::function<void()> _endTransfer;
    bool _aborted = false;
};

// Whether two URLs share scheme, host and port (a missing port counts as the scheme's default).
// Credentials never travel from one origin to another.
bool sameOrigin(const QUrl &a, const QUrl &b);

// Sends one request through `client` and waits for its whole answer. A GET follows redirects that stay
// on the request's origin; a redirect anywhere else fails the request without following it. Any other
// method hands a 3xx back to the caller. No cookie is stored or sent. Throws HttpClientException when
// no complete response arrives (a body cut short by a dropped connection included), when its body grows
// beyond Limits::maxResponseBytes, or when `abort` ends it.
QCoro::Task<HttpResponse> send(QNetworkAccessManager *client, QByteArray method, QUrl url, QByteArray body,
                               HttpHeaders headers, std::shared_ptr<RequestAbort> abort = {});

// The URL as it may appear in a breadcrumb or a log: no user info, query or fragment.
QString urlForReport(const QUrl &url);

} // namespace vu::http
