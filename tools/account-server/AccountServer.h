#pragma once

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <optional>

#include <nlohmann/json.hpp>

#include <stdexcept>

class QTcpSocket;

namespace vu::accountserver {

// A fixture the server cannot run with; the message says what is wrong and where.
class FixtureError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A stand-in for the account API: e-mail codes, tokens, profile, subscriptions, the region catalogue and
// connection keys from a JSON fixture, with faults that can be injected per endpoint. Speaks plain
// HTTP/1.1 itself so that a fault can hold back the status line and headers for a while.
//
// Test and admin endpoints answer only to loopback peers:
//   GET    /_test/email-code?email=...   the latest unused code of an address
//   POST   /_test/bot-login              {"telegramId": ...}: the token pair of the sign-in bot's login link
//   POST   /_admin/faults                {"endpoint": "POST /app/config/ensure", "status", "delayMs",
//                                         "redirectTo", "body", "malformed", "times"}
//   DELETE /_admin/faults                removes every fault
//   POST   /_admin/revoke                {"refreshToken": ...} or {"email": ...}
//   POST   /_admin/expire-access-tokens  every access token issued so far stops working
//   POST   /_admin/settings              {"accessTokenLifetimeMs", "codeLifetimeMs"}
//   GET    /_admin/requests              the requests received: method, path, body (DELETE clears)
class AccountServer : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
    };

    // Throws FixtureError for a fixture of the wrong shape.
    explicit AccountServer(const Json &fixture, QObject *parent = nullptr);
    ~AccountServer() override;
    static Json loadFixtureFile(const QString &path); // throws FixtureError

    // 0 when the address cannot be bound (a taken port); the bound port otherwise.
    quint16 listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return _server.errorString(); }
    quint16 port() const { return _server.serverPort(); }

    // A call from this process as a loopback peer, its answer read as JSON (null when it is none): how tests
    // drive the admin and test endpoints without a socket.
    Json call(const QByteArray &method, const QByteArray &target, const Json &body = Json());
    // How many requests for `path` the server has recorded.
    int requestCount(const QString &path);
    // The e-mail code last sent to `email` (empty when none was).
    QString emailCode(const QString &email);

    // What one request gets; public so the rules can be exercised without sockets.
    Response handle(const QByteArray &method, const QByteArray &target, const QHash<QByteArray, QByteArray> &headers,
                    const QByteArray &body, const QHostAddress &peer);

private:
    struct Account
    {
        Json id; // text or number, as the fixture gives it
        QString email;
        QString username;
        QString telegramId;
        Json subscriptions;
    };
    struct Code
    {
        QString code;
        QDateTime expiresAt;
        bool used = false;
    };
    struct AccessToken
    {
        int account = -1;
        QDateTime expiresAt;
    };
    struct Fault
    {
        int status = 0;
        int delayMs = 0;
        QString redirectTo;
        std::optional<QByteArray> body;
        bool malformed = false;
        int times = -1; // -1: until removed
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void write(QTcpSocket *socket, const Response &response);

    void addFault(const QString &endpoint, const Json &faultSettings); // throws FixtureError
    Response answer(const QByteArray &method, const QString &path, const QHash<QByteArray, QByteArray> &headers,
                    const Json &body, bool bodyIsJson, const QUrlQuery &query, const QHostAddress &peer);
    Response admin(const QByteArray &method, const QString &path, const Json &body, const QUrlQuery &query);
    int bearerAccount(const QHash<QByteArray, QByteArray> &headers) const;
    Response keyFor(int account, const Json &body);
    Json profileOf(const Account &account) const;
    Json subscriptionsOf(const Account &account) const;
    QString newToken(const char *prefix) const;

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<Account> _accounts;
    Json _protocols;
    Json _keys;
    QHash<QString, Fault> _faults;
    QHash<QString, Code> _codes; // by lower-case e-mail
    QHash<QString, AccessToken> _accessTokens;
    QHash<QString, int> _refreshTokens;
    qint64 _accessTokenLifetimeMs = 15 * 60 * 1000;
    qint64 _codeLifetimeMs = 10 * 60 * 1000;
    Json _requestLog = Json::array();
};

} // namespace vu::accountserver
