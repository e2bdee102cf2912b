#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace vu::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: records every request and answers
// with a configurable response, after an optional delay, or never. Content-Length bodies only
// (no chunked uploads); keep-alive connections are served request after request.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray path() const;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    // How the body goes out: whole; without end (no length, chunk after chunk until the client leaves);
    // or cut short (the whole length announced, half of it sent, then the connection closed).
    enum class Delivery { Whole, Endless, CutShort };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
        Delivery delivery = Delivery::Whole;
    };

    using Handler = std::function<Response(const Request &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on an ephemeral port of `address` (any 127.x.y.z); false when that fails.
    bool start(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return _server.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/")) const;

    void setResponse(Response response);
    void setHandler(Handler handler); // overrides setResponse
    void setDelay(std::chrono::milliseconds delay);
    void setNeverAnswer(bool never);

    const QList<Request> &requests() const { return _requests; }
    int connectionCount() const { return _connections; }
    int closedConnectionCount() const { return _closedConnections; }

Q_SIGNALS:
    void requestReceived(int index);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<Request> _requests;
    Response _response;
    Handler _handler;
    std::chrono::milliseconds _delay { 0 };
    bool _neverAnswer = false;
    int _connections = 0;
    int _closedConnections = 0;
};

} // namespace vu::test
