/*
 * Serves HTTP on loopback for tests. Each accepted socket gets a byte buffer in _buffers.
 * onReadyRead parses complete requests out of it, records each one and signals its index. answer
 * then writes the handler's or the fixed response, either at once or after the delay, unless
 * answering is switched off. Disconnects drop the buffer and count the closed connection.
 */
#include "support/LoopbackHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace vu::test {

namespace {

// Any status not listed gets the placeholder phrase "Status", but the number in the status line
// stays exact.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QByteArray LoopbackHttpServer::Request::path() const
{
    // For example, "/a?b=1" gives "/a", and a target without '?' is returned whole.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Sockets are children of the server; they must not call back while it goes.
    const auto sockets = _buffers.keys();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
}

bool LoopbackHttpServer::start(const QHostAddress &address)
{
    // Port 0 lets the system pick a free port, which port() reads back.
    return _server.listen(address, 0);
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(_server.serverAddress().toString()).arg(port()).arg(path));
}

void LoopbackHttpServer::setResponse(Response response)
{
    _response = std::move(response);
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    _handler = std::move(handler);
}

void LoopbackHttpServer::setDelay(std::chrono::milliseconds delay)
{
    _delay = delay;
}

void LoopbackHttpServer::setNeverAnswer(bool never)
{
    _neverAnswer = never;
}

void LoopbackHttpServer::onNewConnection()
{
    // One newConnection signal can stand for several pending sockets, so all of them are drained.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        ++_connections;
        _buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++_closedConnections;
            _buffers.remove(socket);
            // The socket is deleted later, not at once, because this runs inside its own signal.
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    // Bytes pile up across readyRead calls until a full request is present.
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    // The loop serves several pipelined requests that arrived in one read.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line without method, target and version aborts the connection, and nothing is
        // recorded.
        if (requestLine.size() < 3) {
            socket->abort();
            return;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a name before the colon are skipped, and a repeated header keeps its
            // last value.
            if (colon > 0)
                request.headers.insert(
                    lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing or unparsable Content-Length counts as 0.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        const qsizetype bodyStart = headerEnd + 4;
        // If the body is incomplete, the code waits; the headers are parsed again on the next
        // read.
        if (buffer.size() < bodyStart + length)
            return;
        request.body = buffer.mid(bodyStart, length);
        // For example, headerEnd 40 and length 10 remove 54 bytes, leaving any following request
        // at the front.
        buffer.remove(0, bodyStart + length);

        _requests.append(request);
        Q_EMIT requestReceived(int(_requests.size() - 1));
        // The request is recorded, but nothing is written and the connection stays open.
        if (_neverAnswer)
            continue;
        if (_delay.count() > 0) {
            // QPointer skips the answer if the socket is deleted before the timer fires.
            QTimer::singleShot(_delay, this, [this, socket = QPointer<QTcpSocket>(socket), request] {
                if (socket && socket->state() == QAbstractSocket::ConnectedState)
                    answer(socket, request);
            });
        } else {
            answer(socket, request);
        }
    }
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    const Response response = _handler ? _handler(request) : _response;
    QByteArray out
        = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    // Extra headers are not checked against Content-Type or Content-Length.
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    switch (response.delivery) {
    case Delivery::Whole:
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        out += response.body;
        socket->write(out);
        break;
    case Delivery::CutShort:
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        // Integer halving: a 10-byte body sends 5 bytes, and a 1-byte body sends none.
        out += response.body.left(response.body.size() / 2);
        socket->write(out);
        socket->disconnectFromHost();
        break;
    case Delivery::Endless: {
        // Without a length, the body ends only when the connection closes.
        out += "Connection: close\r\n\r\n";
        socket->write(out);
        // Chunks keep coming while the client reads; the timer goes with the socket.
        auto *pump = new QTimer(socket);
        const QByteArray chunk(64 * 1024, 'x');
        connect(pump, &QTimer::timeout, socket, [socket, chunk] {
            // A new chunk is written only while less than 256 KiB is queued, which bounds memory
            // when the client reads slowly.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
                socket->write(chunk);
        });
        pump->start(1);
        break;
    }
    }
}

} // namespace vu::test
