#include "core/platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "core/async/Wakeup.h"
#include "core/platform/AppDirectories.h"

Q_LOGGING_CATEGORY(lcSingleInstance, "vovoruri.instance")

namespace vu {

namespace {
constexpr const char *kBufferProperty = "vovoruriMessage";
constexpr char kEndOfMessage = '\n';
} // namespace

SingleInstance::SingleInstance(QString dataDirectory, Timings timings, QObject *parent)
    : QObject(parent)
    , _dataDirectory(std::move(dataDirectory))
    , _serverName(serverNameFor(_dataDirectory))
    , _timings(timings)
{
}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
    // The lock goes last: a start that sees it free finds no server of ours either.
    _lock.reset();
}

namespace {

// The secret of this user's instance name, made once: random bytes in an owner-only file of the user's own
// data folder. Empty when the folder takes no file.
QByteArray instanceSecret(const QString &dataDirectory)
{
    const QString path = QDir(dataDirectory).filePath(QStringLiteral("instance.key"));
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray secret = existing.readAll();
        if (secret.size() >= 32)
            return secret;
    }
    ensureDirectory(dataDirectory);
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    secret = secret.toHex();
    // Written aside and renamed into place, which never replaces a file: of two first starts at once, the
    // one that comes second reads the first one's secret.
    QTemporaryFile written(path + QStringLiteral(".XXXXXX"));
    if (!written.open() || !written.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || written.write(secret) != secret.size() || !written.flush())
        return {};
    written.close();
    if (written.rename(path)) {
        written.setAutoRemove(false);
        return secret;
    }
    QFile other(path);
    if (other.open(QIODevice::ReadOnly)) {
        const QByteArray theirs = other.readAll();
        if (theirs.size() >= 32)
            return theirs;
    }
    return {};
}

} // namespace

QString SingleInstance::serverNameFor(const QString &dataDirectory)
{
    // Named pipes on Windows share one namespace for all users, and socket files go to the common
    // temporary folder on Linux: a name another user could work out could be taken first, and later starts
    // would hand their login links to whoever listens there. The name therefore comes from a secret only
    // this user can read, with the folder's path for a folder that takes no file.
    const QByteArray folder = QDir::cleanPath(QDir(dataDirectory).absolutePath()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(instanceSecret(dataDirectory) + '\0' + folder, QCryptographicHash::Sha256);
    return QStringLiteral("vovoruri-") + QString::fromLatin1(digest.toHex().left(32));
}

QString SingleInstance::lockFilePath() const
{
    return QDir(_dataDirectory).filePath(QStringLiteral("instance.lock"));
}

QCoro::Task<SingleInstance::Role> SingleInstance::claim(QString link)
{
    const LifetimeGuard alive = _lifetime.guard();
    ensureDirectory(_dataDirectory);
    const QByteArray message = link.toUtf8() + kEndOfMessage;
    const QDeadlineTimer deadline(_timings.giveUpAfter);
    const ms pause = _timings.retryPause;

    for (;;) {
        if (!_lock) {
            _lock = std::make_unique<QLockFile>(lockFilePath());
            // Held for the whole run: only a lock whose process is gone counts as stale, never an old one.
            _lock->setStaleLockTime(0);
        }
        if (_lock->tryLock(0)) {
            if (!_listen())
                qCWarning(lcSingleInstance) << "Later starts cannot reach this one; links they get are lost";
            co_return Role::Running;
        }
        if (_lock->error() != QLockFile::LockFailedError) {
            // The folder does not take the lock file: run, without handing links between starts.
            qCWarning(lcSingleInstance) << "No instance lock (error" << int(_lock->error()) << "); running on our own";
            co_return Role::Running;
        }

        QCoro::Task<bool> forwarding = _forwardOnce(message);
        const bool forwarded = co_await forwarding;
        if (!alive)
            co_return Role::Unreachable;
        if (forwarded)
            co_return Role::Forwarded;
        if (deadline.hasExpired())
            co_return Role::Unreachable;
        // The running program may still be starting (lock taken, socket not yet listening), or ending.
        co_await QCoro::sleepFor(pause);
        if (!alive)
            co_return Role::Unreachable;
    }
}

QCoro::Task<bool> SingleInstance::_forwardOnce(QByteArray message)
{
    struct Outcome
    {
        Wakeup wakeup;
        QByteArray answer;
        bool done = false;
        bool answered = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto finish = [outcome](bool answered) {
        if (outcome->done)
            return;
        outcome->done = true;
        outcome->answered = answered;
        outcome->wakeup.wake();
    };

    QLocalSocket socket;
    QLocalSocket *s = &socket;
    connect(s, &QLocalSocket::connected, s, [s, message] { s->write(message); });
    connect(s, &QLocalSocket::readyRead, s, [s, outcome, finish] {
        outcome->answer += s->readAll();
        if (outcome->answer.contains(kEndOfMessage))
            finish(true);
    });
    // Not there, refused, or gone before answering.
    const auto ended = [s, outcome, finish] {
        if (s->isOpen())
            outcome->answer += s->readAll();
        finish(outcome->answer.contains(kEndOfMessage));
    };
    connect(s, &QLocalSocket::errorOccurred, s, ended);
    connect(s, &QLocalSocket::disconnected, s, ended);
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &limit, [finish] { finish(false); });
    limit.start(_timings.connectLimit);
    s->connectToServer(_serverName);

    Wakeup::Awaiter answered(&outcome->wakeup);
    co_await answered;
    s->disconnect();
    s->abort();
    co_return outcome->answered;
}

bool SingleInstance::_listen()
{
    auto *server = new QLocalServer(this);
    // Only this user may hand us links.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server->listen(_serverName);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file left behind by a program that crashed: we hold the lock, so nobody listens on it.
        QLocalServer::removeServer(_serverName);
        listening = server->listen(_serverName);
    }
    if (!listening) {
        qCWarning(lcSingleInstance).noquote() << "Cannot listen for later starts:" << server->errorString();
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
    _server = server;
    return true;
}

void SingleInstance::_accept()
{
    while (_server && _server->hasPendingConnections()) {
        QLocalSocket *socket = _server->nextPendingConnection();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A start that connects and says nothing is not waited for.
        QTimer::singleShot(_timings.connectLimit, socket, [socket] { socket->abort(); });
        _read(socket);
    }
}

void SingleInstance::_read(QLocalSocket *socket)
{
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf(kEndOfMessage);
    if (end < 0) {
        if (buffer.size() > kMaxMessageBytes) {
            qCWarning(lcSingleInstance) << "A later start sent too long a message; dropped";
            socket->abort();
            return;
        }
        socket->setProperty(kBufferProperty, buffer);
        return;
    }
    if (end > kMaxMessageBytes) {
        qCWarning(lcSingleInstance) << "A later start sent too long a message; dropped";
        socket->abort();
        return;
    }
    socket->setProperty(kBufferProperty, QByteArray());
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QString link = QString::fromUtf8(buffer.left(end));
    // Answer first: the later start ends as soon as it hears from us.
    socket->write(QByteArray(1, kEndOfMessage));
    socket->flush();
    socket->disconnectFromServer();
    qCInfo(lcSingleInstance) << (link.isEmpty() ? "A later start asked for the window" : "A later start handed over a link");
    if (!link.isEmpty())
        Q_EMIT linkReceived(link);
    Q_EMIT activationRequested();
}

} // namespace vu
