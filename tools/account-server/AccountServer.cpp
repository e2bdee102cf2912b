/*
 * A scripted HTTP/1.1 server imitating an account API, built from a JSON fixture of settings,
 * accounts, protocols, share-link keys and injected faults. The constructor checks the whole
 * fixture up front and throws FixtureError at the first bad member. Bytes from each QTcpSocket
 * collect in _buffers until headers and the Content-Length body are complete. handle logs each
 * request and passes it to answer, which sends /_test/ and /_admin/ paths to admin for loopback
 * peers, applies a matching fault, and otherwise serves sign-in, token and profile endpoints from
 * in-memory maps. call lets the owning test reach the same handler without a socket.
 */
#include "AccountServer.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcServer, "vovoruri.accountserver")

namespace vu::accountserver {

namespace {

// Limit on both the bytes buffered per connection and a declared body length; exceeding either
// ends the request.
constexpr qsizetype kMaxRequestSize = 1024 * 1024;
// Once the request log holds this many entries, the oldest is dropped for each new one.
constexpr int kMaxLoggedRequests = 1000;

// Only statuses listed here get their usual phrase; any other code, e.g. 418 from a fault, goes
// out as "418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Only status and body are set; the body is the compact dump of the JSON value.
AccountServer::Response json(int status, const AccountServer::Json &body)
{
    AccountServer::Response response;
    response.status = status;
    response.body = QByteArray::fromStdString(body.dump());
    return response;
}

// Every error body has the shape {"errorCode": code, "message": message}.
AccountServer::Response error(int status, const char *code, const char *message)
{
    return json(status, AccountServer::Json {{"errorCode", code}, {"message", message}});
}

// Gives a null QString when object is not an object, lacks name, or holds a non-string there, so
// callers treat missing and mistyped members alike as empty.
QString text(const AccountServer::Json &object, const char *name)
{
    if (!object.is_object())
        return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// String ids come back bare and integer ids as their JSON text, e.g. 42 becomes "42".
QString idText(const AccountServer::Json &id)
{
    return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString::fromStdString(id.dump());
}

// Shared by the constructor, addFault and the admin fault endpoint; answer turns a FixtureError
// raised under admin into a 400 BAD_FAULT.
void require(bool condition, const QString &what)
{
    if (!condition)
        throw FixtureError(what.toStdString());
}

} // namespace

// Read and parse failures both become FixtureError with the path in the message, so callers catch
// one type.
AccountServer::Json AccountServer::loadFixtureFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FixtureError(QStringLiteral("cannot read the fixture %1: %2").arg(path, file.errorString()).toStdString());
    try {
        return Json::parse(file.readAll().toStdString());
    } catch (const std::exception &e) {
        throw FixtureError(QStringLiteral("the fixture %1 is not JSON: %2").arg(path, QString::fromUtf8(e.what())).toStdString());
    }
}

// Every fixture section is optional and falls back to an empty object or array; members present
// are type-checked, and the first mismatch throws with its JSON path, e.g.
// accounts[2].subscriptions[0].endAt. Lifetimes not given keep whatever values the members start
// with.
AccountServer::AccountServer(const Json &fixture, QObject *parent)
    : QObject(parent)
{
    require(fixture.is_object(), QStringLiteral("the fixture must be a JSON object"));
    const Json settings = fixture.value("settings", Json::object());
    require(settings.is_object(), QStringLiteral("\"settings\" must be an object"));
    if (settings.contains("accessTokenLifetimeMs")) {
        require(settings["accessTokenLifetimeMs"].is_number_integer(), QStringLiteral("\"settings.accessTokenLifetimeMs\" must be an integer"));
        _accessTokenLifetimeMs = settings["accessTokenLifetimeMs"].get<qint64>();
    }
    if (settings.contains("codeLifetimeMs")) {
        require(settings["codeLifetimeMs"].is_number_integer(), QStringLiteral("\"settings.codeLifetimeMs\" must be an integer"));
        _codeLifetimeMs = settings["codeLifetimeMs"].get<qint64>();
    }

    const Json accounts = fixture.value("accounts", Json::array());
    require(accounts.is_array(), QStringLiteral("\"accounts\" must be an array"));
    // Accounts keep fixture order, and the index into _accounts is the account number stored with
    // tokens.
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Json &a = accounts[i];
        const QString where = QStringLiteral("accounts[%1]").arg(i);
        require(a.is_object(), where + QStringLiteral(" must be an object"));
        require(a.contains("id") && (a["id"].is_string() || a["id"].is_number_integer()),
                where + QStringLiteral(".id must be a text or an integer"));
        for (const char *name : {"email", "username", "telegramId"})
            require(!a.contains(name) || a[name].is_string(), where + QStringLiteral(".%1 must be a text").arg(QLatin1String(name)));
        Account account;
        // id stays raw JSON so profileOf returns it with its fixture type, text or integer.
        account.id = a["id"];
        account.email = text(a, "email");
        account.username = text(a, "username");
        account.telegramId = text(a, "telegramId");
        account.subscriptions = a.value("subscriptions", Json::array());
        require(account.subscriptions.is_array(), where + QStringLiteral(".subscriptions must be an array"));
        // Subscriptions are stored whole; only id, endAt and plan are required, and other members
        // reach the client unchanged.
        for (size_t s = 0; s < account.subscriptions.size(); ++s) {
            const Json &sub = account.subscriptions[s];
            const QString at = where + QStringLiteral(".subscriptions[%1]").arg(s);
            require(sub.is_object() && sub.value("id", Json()).is_string(), at + QStringLiteral(".id must be a text"));
            require(sub.value("endAt", Json()).is_string(), at + QStringLiteral(".endAt must be a date-time text"));
            require(sub.value("plan", Json()).is_object(), at + QStringLiteral(".plan must be an object"));
        }
        _accounts.append(account);
    }

    // The protocol list is kept as given and returned as-is by the GET endpoints that answer with
    // protocols.
    _protocols = fixture.value("protocols", Json::array());
    require(_protocols.is_array(), QStringLiteral("\"protocols\" must be an array"));
    for (size_t p = 0; p < _protocols.size(); ++p) {
        const Json &protocol = _protocols[p];
        const QString where = QStringLiteral("protocols[%1]").arg(p);
        require(protocol.is_object() && protocol.value("name", Json()).is_string(), where + QStringLiteral(".name must be a text"));
        require(protocol.value("countries", Json()).is_array(), where + QStringLiteral(".countries must be an array"));
        for (const Json &country : protocol["countries"]) {
            require(country.is_object() && country.value("id", Json()).is_string() && country.value("name", Json()).is_string()
                        && country.value("emoji", Json()).is_string(),
                    where + QStringLiteral(".countries: every country needs \"id\", \"name\" and \"emoji\" texts"));
        }
    }

    // keys maps a protocol name to an object of region id or "fastest" to a share link; keyFor
    // looks links up here.
    _keys = fixture.value("keys", Json::object());
    require(_keys.is_object(), QStringLiteral("\"keys\" must be an object: protocol -> region id or \"fastest\" -> share link"));
    for (auto protocol = _keys.begin(); protocol != _keys.end(); ++protocol) {
        require(protocol->is_object(), QStringLiteral("keys.%1 must be an object").arg(QString::fromStdString(protocol.key())));
        for (const Json &link : *protocol)
            require(link.is_string(), QStringLiteral("keys.%1: every link must be a text").arg(QString::fromStdString(protocol.key())));
    }

    const Json faults = fixture.value("faults", Json::object());
    require(faults.is_object(), QStringLiteral("\"faults\" must be an object: \"METHOD /path\" -> fault"));
    // Each fault key reads "METHOD /path" and goes through the same checks as faults added at run
    // time.
    for (auto fault = faults.begin(); fault != faults.end(); ++fault)
        addFault(QString::fromStdString(fault.key()), fault.value());

    connect(&_server, &QTcpServer::newConnection, this, &AccountServer::onNewConnection);
}

AccountServer::~AccountServer()
{
    // Open sockets are the listener's children and go with it: they must not call back into a half-gone server.
    _server.disconnect(this);
    // Every socket still open has an entry in _buffers, so its keys reach each live connection.
    const auto sockets = _buffers.keys();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
    _server.close();
}

// Accepts an endpoint only with a space followed by a path starting with "/", e.g. "POST
// /auth/refresh-token"; any member other than status, delayMs, redirectTo, body, malformed and
// times throws.
void AccountServer::addFault(const QString &endpoint, const Json &faultSettings)
{
    const QString where = QStringLiteral("fault \"%1\"").arg(endpoint);
    require(endpoint.contains(QLatin1Char(' ')) && endpoint.section(QLatin1Char(' '), 1).startsWith(QLatin1Char('/')),
            where + QStringLiteral(": the endpoint must read \"METHOD /path\""));
    require(faultSettings.is_object(), where + QStringLiteral(" must be an object"));
    Fault fault;
    for (auto it = faultSettings.begin(); it != faultSettings.end(); ++it) {
        const std::string &name = it.key();
        if (name == "status") {
            // Must be an integer from 100 to 599.
            require(it->is_number_integer() && it->get<int>() >= 100 && it->get<int>() <= 599, where + QStringLiteral(".status must be an HTTP status"));
            fault.status = it->get<int>();
        } else if (name == "delayMs") {
            require(it->is_number_integer() && it->get<int>() >= 0, where + QStringLiteral(".delayMs must be a non-negative integer"));
            fault.delayMs = it->get<int>();
        } else if (name == "redirectTo") {
            require(it->is_string(), where + QStringLiteral(".redirectTo must be a text"));
            fault.redirectTo = QString::fromStdString(it->get<std::string>());
        } else if (name == "body") {
            require(it->is_string(), where + QStringLiteral(".body must be a text"));
            fault.body = QByteArray::fromStdString(it->get<std::string>());
        } else if (name == "malformed") {
            require(it->is_boolean(), where + QStringLiteral(".malformed must be true or false"));
            fault.malformed = it->get<bool>();
        } else if (name == "times") {
            require(it->is_number_integer(), where + QStringLiteral(".times must be an integer"));
            fault.times = it->get<int>();
        } else {
            require(false, where + QStringLiteral(": unknown member \"%1\"").arg(QString::fromStdString(name)));
        }
    }
    _faults.insert(endpoint, fault);
}

// Returns the port actually bound, which matters when port 0 lets the system choose; 0 means
// listening failed.
quint16 AccountServer::listen(const QHostAddress &address, quint16 port)
{
    if (!_server.listen(address, port))
        return 0;
    return _server.serverPort();
}

void AccountServer::onNewConnection()
{
    // Takes every pending connection; each gets an empty buffer and its own readyRead handler, and
    // on disconnect its buffer entry goes and the socket is deleted later, outside the signal.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        _buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Parses as many complete requests as the buffer holds, answering pipelined requests in arrival
// order, and returns as soon as more bytes are needed.
void AccountServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        // Checked first, so a client that never ends its headers cannot grow the buffer past
        // kMaxRequestSize.
        if (buffer.size() > kMaxRequestSize) {
            Response tooLarge = error(413, "TOO_LARGE", "Request too large");
            write(socket, tooLarge);
            socket->disconnectFromHost();
            return;
        }
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting on '\n' leaves a trailing '\r' on each line, which the trimming below removes.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // The request line needs method, target and version; fewer parts drop the connection
        // without a response.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() < 3) {
            socket->abort();
            return;
        }
        QHash<QByteArray, QByteArray> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        bool lengthOk = true;
        // No Content-Length means no body; a non-number, a negative value or one over the limit
        // aborts the connection.
        const qsizetype length = headers.value("content-length", "0").toLongLong(&lengthOk);
        if (!lengthOk || length < 0 || length > kMaxRequestSize) {
            socket->abort();
            return;
        }
        const qsizetype bodyStart = headerEnd + 4;
        // E.g. headerEnd 100 and length 20 need 124 buffered bytes before the request is handled.
        if (buffer.size() < bodyStart + length)
            return;
        const QByteArray body = buffer.mid(bodyStart, length);
        // The request is removed before handling so the next pass of the loop starts at the
        // following one.
        buffer.remove(0, bodyStart + length);

        const Response response = handle(requestLine[0], requestLine[1], headers, body, socket->peerAddress());
        if (response.delayMs > 0) {
            // The QPointer skips a socket closed and deleted during the wait; the loop goes on at
            // once, so a later undelayed answer can be written before this one.
            QTimer::singleShot(response.delayMs, this, [this, socket = QPointer<QTcpSocket>(socket), response] {
                if (socket && socket->state() == QAbstractSocket::ConnectedState)
                    write(socket, response);
            });
        } else {
            write(socket, response);
        }
    }
}

void AccountServer::write(QTcpSocket *socket, const Response &response)
{
    // Every response is labelled JSON whatever its body, and the connection stays open for further
    // requests.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // Extra headers such as Location come before Content-Length, which counts body bytes.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    out += response.body;
    socket->write(out);
}

AccountServer::Json AccountServer::call(const QByteArray &method, const QByteArray &target, const Json &body)
{
    // A null body sends no payload at all; any other value is serialised.
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    // Runs as a loopback peer with no headers, so /_test/ and /_admin/ paths pass the peer check.
    const Response response = handle(method, target, {}, payload, QHostAddress::LocalHost);
    // A non-JSON answer body parses to a discarded value instead of throwing.
    return Json::parse(response.body.toStdString(), nullptr, false);
}

// Counts logged requests whose path matches exactly; the log holds paths without query strings and
// never holds /_ paths.
int AccountServer::requestCount(const QString &path)
{
    int count = 0;
    for (const Json &entry : call("GET", "/_admin/requests"))
        count += entry.is_object() && QString::fromStdString(entry.value("path", std::string())) == path;
    return count;
}

QString AccountServer::emailCode(const QString &email)
{
    // The e-mail is percent-encoded so characters such as "+" survive the query string.
    const Json answer = call("GET", "/_test/email-code?email=" + QUrl::toPercentEncoding(email));
    // Empty when no unused code exists, because that answer is an error object without "code".
    return answer.is_object() ? QString::fromStdString(answer.value("code", std::string())) : QString();
}

AccountServer::Response AccountServer::handle(const QByteArray &method, const QByteArray &target,
                                              const QHash<QByteArray, QByteArray> &headers, const QByteArray &body,
                                              const QHostAddress &peer)
{
    // The query is parsed here once; only admin reads it.
    const QUrl url(QString::fromUtf8(target));
    const QString path = url.path();
    const QUrlQuery query(url);
    Json parsed;
    bool bodyIsJson = false;
    if (!body.isEmpty()) {
        // Parsed without exceptions: invalid JSON gives a discarded value and bodyIsJson false,
        // while an empty body leaves parsed null.
        parsed = Json::parse(body.toStdString(), nullptr, false);
        bodyIsJson = !parsed.is_discarded();
    }
    // Paths starting with /_ stay out of the log, so test helpers are not counted as client
    // requests.
    if (!path.startsWith(QLatin1String("/_"))) {
        if (_requestLog.size() >= kMaxLoggedRequests)
            _requestLog.erase(_requestLog.begin());
        _requestLog.push_back(Json {{"method", method.toStdString()}, {"path", path.toStdString()},
                                    {"body", body.toStdString()}});
    }

    Response response = answer(method, path, headers, parsed, bodyIsJson, query, peer);
    // Bodies carry tokens and codes: the log line has the method, path and status only.
    qCInfo(lcServer).noquote() << method << path << "->" << response.status
                               << (response.delayMs > 0 ? QStringLiteral("(after %1 ms)").arg(response.delayMs) : QString());
    return response;
}

AccountServer::Response AccountServer::answer(const QByteArray &method, const QString &path,
                                              const QHash<QByteArray, QByteArray> &headers, const Json &body,
                                              bool bodyIsJson, const QUrlQuery &query, const QHostAddress &peer)
{
    // Test and admin paths answer loopback peers only.
    if (path.startsWith(QLatin1String("/_test/")) || path.startsWith(QLatin1String("/_admin/"))) {
        if (!peer.isLoopback())
            return error(403, "FORBIDDEN", "Loopback only");
        try {
            return admin(method, path, body, query);
        } catch (const FixtureError &e) {
            return error(400, "BAD_FAULT", e.what());
        }
    }

    // An injected fault goes first; "times" counts the requests it takes over.
    const QString endpoint = QString::fromLatin1(method) + QLatin1Char(' ') + path;
    auto faultIt = _faults.find(endpoint);
    if (faultIt == _faults.end() && path.startsWith(QLatin1String("/subscription-settings/")))
        faultIt = _faults.find(QString::fromLatin1(method) + QStringLiteral(" /subscription-settings/*"));
    std::optional<Fault> fault;
    if (faultIt != _faults.end()) {
        // Copied before the count drops, so this request still gets the fault even when it is
        // erased.
        fault = *faultIt;
        // times above zero counts down and erases the fault at zero; zero or negative keeps it
        // until DELETE /_admin/faults.
        if (faultIt->times > 0 && --faultIt->times == 0)
            _faults.erase(faultIt);
    }
    // A redirect takes precedence over status: 307 with Location, the fault body if any, and the
    // fault delay.
    if (fault && !fault->redirectTo.isEmpty()) {
        Response response;
        response.status = 307;
        response.headers.append({"Location", fault->redirectTo.toUtf8()});
        response.body = fault->body.value_or(QByteArray());
        response.delayMs = fault->delayMs;
        return response;
    }
    if (fault && fault->status != 0) {
        // A fault body goes out verbatim with the fault status; without one, a standard
        // FAULT_INJECTED error body is used.
        Response response = fault->body ? Response {fault->status, *fault->body, {}, 0}
                                        : error(fault->status, "FAULT_INJECTED", "Injected fault");
        response.delayMs = fault->delayMs;
        return response;
    }

    Response response;
    const auto bad = [] { return error(400, "BAD_REQUEST", "Malformed request body"); };
    if (method == "GET" && path == QLatin1String("/")) {
        response = json(200, Json {{"service", "VovorUri account API (substitute)"}});
    } else if (method == "POST" && path == QLatin1String("/auth/email-request")) {
        const QString email = text(body, "email").toLower();
        if (!bodyIsJson || email.isEmpty()) {
            response = bad();
        } else {
            // E-mails compare lower-cased on both sides; if several accounts share one, the last
            // matching account wins.
            int found = -1;
            for (int i = 0; i < _accounts.size(); ++i) {
                if (_accounts[i].email.toLower() == email)
                    found = i;
            }
            if (found < 0) {
                response = error(404, "NOT_FOUND", "No account with this e-mail");
            } else {
                // Six-digit code from 100000 to 999999, valid for _codeLifetimeMs from now.
                const QString code = QString::number(QRandomGenerator::system()->bounded(100000, 1000000));
                _codes.insert(email, Code {code, QDateTime::currentDateTimeUtc().addMSecs(_codeLifetimeMs), false});
                // The substitute's way of "sending" the e-mail.
                qCInfo(lcServer).noquote() << "E-mail code for" << email << "is" << code;
                response = json(200, Json {{"success", true}});
            }
        }
    } else if (method == "POST" && path == QLatin1String("/auth/email-login")) {
        const QString email = text(body, "email").toLower();
        const QString code = text(body, "code");
        auto stored = _codes.find(email);
        if (!bodyIsJson || email.isEmpty() || code.isEmpty()) {
            response = bad();
        } else if (stored == _codes.end() || stored->used || stored->code != code
                   || stored->expiresAt < QDateTime::currentDateTimeUtc()) {
            response = error(400, "INVALID_CODE", "Wrong or expired code");
        } else {
            // Marked used before tokens are made, so a second login with the same code fails.
            stored->used = true;
            // A stored code exists only for an e-mail that email-request found, so this search
            // finds an account.
            int account = -1;
            for (int i = 0; i < _accounts.size(); ++i) {
                if (_accounts[i].email.toLower() == email)
                    account = i;
            }
            // Access tokens carry an expiry, while refresh tokens only map to the account and last
            // until revoked.
            const QString access = newToken("at-");
            const QString refresh = newToken("rt-");
            _accessTokens.insert(access, AccessToken {account, QDateTime::currentDateTimeUtc().addMSecs(_accessTokenLifetimeMs)});
            _refreshTokens.insert(refresh, account);
            response = json(200, Json {{"accessToken", access.toStdString()}, {"refreshToken", refresh.toStdString()}});
        }
    } else if (method == "POST" && path == QLatin1String("/auth/refresh-token")) {
        const QString refresh = text(body, "refreshToken");
        if (!bodyIsJson || refresh.isEmpty()) {
            response = bad();
        } else if (!_refreshTokens.contains(refresh)) {
            response = error(401, "UNAUTHORIZED", "Refresh token not valid");
        } else {
            // The refresh token is not replaced: it keeps working, and every call adds one more
            // access token.
            const QString access = newToken("at-");
            _accessTokens.insert(access, AccessToken {_refreshTokens.value(refresh),
                                                      QDateTime::currentDateTimeUtc().addMSecs(_accessTokenLifetimeMs)});
            response = json(200, Json {{"accessToken", access.toStdString()}});
        }
    } else {
        // Unknown method and path pairs get 404 before any token check; known ones need a valid
        // bearer token first.
        const bool known = (method == "GET"
                            && (path == QLatin1String("/profile") || path == QLatin1String("/profile/subscriptions")
                                || path == QLatin1String("/app/protocols")
                                || path.startsWith(QLatin1String("/subscription-settings/"))))
            || (method == "POST" && (path == QLatin1String("/app/config/ensure") || path == QLatin1String("/app/config")));
        if (!known)
            return error(404, "NOT_FOUND", "No such endpoint");
        const int account = bearerAccount(headers);
        if (account < 0) {
            response = error(401, "UNAUTHORIZED", "Access token missing, unknown or expired");
        } else if (path == QLatin1String("/profile")) {
            response = json(200, profileOf(_accounts[account]));
        } else if (path == QLatin1String("/profile/subscriptions")) {
            response = json(200, subscriptionsOf(_accounts[account]));
        } else if (method == "GET") {
            response = json(200, Json {{"protocols", _protocols}});
        } else if (!bodyIsJson || !body.is_object()) {
            response = bad();
        } else {
            // POST /app/config/ensure and POST /app/config both resolve a share link through
            // keyFor.
            response = keyFor(account, body);
        }
    }

    // A fault with neither status nor redirect still shapes the normal answer: malformed keeps the
    // first half of the body and appends bytes that make it invalid JSON, and delayMs applies.
    if (fault) {
        if (fault->malformed)
            response.body = response.body.left(response.body.size() / 2) + "\x01<not json";
        response.delayMs = fault->delayMs;
    }
    return response;
}

AccountServer::Response AccountServer::admin(const QByteArray &method, const QString &path, const Json &body,
                                             const QUrlQuery &query)
{
    // Reads a pending code without an inbox; a used code reads as absent.
    if (method == "GET" && path == QLatin1String("/_test/email-code")) {
        const QString email = query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).toLower();
        auto stored = _codes.constFind(email);
        if (stored == _codes.cend() || stored->used)
            return error(404, "NOT_FOUND", "No unused code for this e-mail");
        return json(200, Json {{"email", email.toStdString()}, {"code", stored->code.toStdString()}});
    }
    if (method == "POST" && path == QLatin1String("/_test/bot-login")) {
        // The token pair the sign-in bot puts into the login link it sends back to the client.
        const QString telegramId = text(body, "telegramId");
        // An empty telegramId matches no account; if several accounts share an id, the last one
        // wins.
        int account = -1;
        for (int i = 0; i < _accounts.size(); ++i) {
            if (!telegramId.isEmpty() && _accounts[i].telegramId == telegramId)
                account = i;
        }
        if (account < 0)
            return error(404, "NOT_FOUND", "No account with this Telegram id");
        const QString access = newToken("at-");
        const QString refresh = newToken("rt-");
        _accessTokens.insert(access, AccessToken {account, QDateTime::currentDateTimeUtc().addMSecs(_accessTokenLifetimeMs)});
        _refreshTokens.insert(refresh, account);
        return json(200, Json {{"accessToken", access.toStdString()}, {"refreshToken", refresh.toStdString()}});
    }
    if (path == QLatin1String("/_admin/faults")) {
        if (method == "DELETE") {
            _faults.clear();
            return json(200, Json {{"success", true}});
        }
        if (method == "POST") {
            // Takes the fixture fault members plus "endpoint"; bad settings throw FixtureError,
            // which answer turns into 400.
            require(body.is_object() && body.value("endpoint", Json()).is_string(), QStringLiteral("the fault needs an \"endpoint\""));
            Json faultSettings = body;
            faultSettings.erase("endpoint");
            addFault(QString::fromStdString(body["endpoint"].get<std::string>()), faultSettings);
            return json(200, Json {{"success", true}});
        }
    }
    if (method == "POST" && path == QLatin1String("/_admin/revoke")) {
        const QString refresh = text(body, "refreshToken");
        const QString email = text(body, "email").toLower();
        // Drops the given refresh token and, when email is set, every refresh token of accounts
        // with that e-mail; access tokens already issued stay valid until they expire.
        for (auto it = _refreshTokens.begin(); it != _refreshTokens.end();) {
            const bool match = it.key() == refresh || (!email.isEmpty() && it.value() >= 0 && _accounts[it.value()].email.toLower() == email);
            it = match ? _refreshTokens.erase(it) : std::next(it);
        }
        return json(200, Json {{"success", true}});
    }
    if (method == "POST" && path == QLatin1String("/_admin/expire-access-tokens")) {
        // Drops every access token, so clients must refresh; refresh tokens are kept.
        _accessTokens.clear();
        return json(200, Json {{"success", true}});
    }
    // New lifetimes apply to tokens and codes issued afterwards, stored expiries keep their times,
    // and non-integer values are ignored.
    if (method == "POST" && path == QLatin1String("/_admin/settings")) {
        if (body.is_object() && body.value("accessTokenLifetimeMs", Json()).is_number_integer())
            _accessTokenLifetimeMs = body["accessTokenLifetimeMs"].get<qint64>();
        if (body.is_object() && body.value("codeLifetimeMs", Json()).is_number_integer())
            _codeLifetimeMs = body["codeLifetimeMs"].get<qint64>();
        return json(200, Json {{"accessTokenLifetimeMs", _accessTokenLifetimeMs}, {"codeLifetimeMs", _codeLifetimeMs}});
    }
    // Any method other than DELETE reads the log.
    if (path == QLatin1String("/_admin/requests")) {
        if (method == "DELETE") {
            _requestLog = Json::array();
            return json(200, Json {{"success", true}});
        }
        return json(200, _requestLog);
    }
    return error(404, "NOT_FOUND", "No such test endpoint");
}

// Expects the exact prefix "Bearer " (7 bytes) before the token; missing, unknown or expired
// tokens all give -1.
int AccountServer::bearerAccount(const QHash<QByteArray, QByteArray> &headers) const
{
    const QByteArray authorization = headers.value("authorization");
    if (!authorization.startsWith("Bearer "))
        return -1;
    auto token = _accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
    if (token == _accessTokens.cend() || token->expiresAt < QDateTime::currentDateTimeUtc())
        return -1;
    return token->account;
}

AccountServer::Json AccountServer::profileOf(const Account &account) const
{
    // Absent text members come out as empty strings.
    return Json {{"id", account.id},
                 {"email", account.email.toStdString()},
                 {"username", account.username.toStdString()},
                 {"telegramId", account.telegramId.toStdString()}};
}

// Each entry gets userId set to the account id as text, replacing any userId from the fixture.
AccountServer::Json AccountServer::subscriptionsOf(const Account &account) const
{
    Json list = Json::array();
    for (const Json &subscription : account.subscriptions) {
        Json entry = subscription;
        entry["userId"] = idText(account.id).toStdString();
        list.push_back(entry);
    }
    return list;
}

// Needs a subscription of this account whose endAt parses as an ISO date-time still in the future,
// else 400; then looks up keys[protocol][country] and falls back to keys[protocol]["fastest"],
// giving 500 for an unknown protocol, an empty country or no link.
AccountServer::Response AccountServer::keyFor(int account, const Json &body)
{
    const QString country = text(body, "country");
    const QString protocol = text(body, "protocol");
    const QString subscriptionId = text(body, "subscriptionId");
    const Json *subscription = nullptr;
    for (const Json &candidate : _accounts[account].subscriptions) {
        // With duplicate subscription ids the last match is used.
        if (text(candidate, "id") == subscriptionId)
            subscription = &candidate;
    }
    const QDateTime endAt = subscription ? QDateTime::fromString(text(*subscription, "endAt"), Qt::ISODateWithMs) : QDateTime();
    if (!subscription || !endAt.isValid() || endAt < QDateTime::currentDateTimeUtc())
        return error(400, "NO_ACTIVE_SUBSCRIPTION", "No active subscription with this id");
    auto links = _keys.find(protocol.toStdString());
    if (links == _keys.end() || country.isEmpty())
        return error(500, "KEY_GENERATION_FAILED", "No key for this protocol");
    auto link = links->find(country.toStdString());
    if (link == links->end())
        link = links->find("fastest");
    if (link == links->end())
        return error(500, "KEY_GENERATION_FAILED", "No key for this region");
    return json(200, Json {{"key", *link}});
}

// Fills 24 bytes from the system generator as 6 quint32 values and hex-encodes them, so a token is
// the prefix plus 48 hex digits.
QString AccountServer::newToken(const char *prefix) const
{
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    return QLatin1String(prefix) + QString::fromLatin1(random.toHex());
}

} // namespace vu::accountserver
