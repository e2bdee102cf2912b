#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include "core/async/Lifetime.h"

class QLocalSocket;
class QLockFile;

namespace vu {

struct SingleInstanceTimings
{
    using ms = std::chrono::milliseconds;
    ms connectLimit {1000}; // one attempt to reach the running program and hear its answer
    ms retryPause {100};    // between attempts, while the running program is still starting
    ms giveUpAfter {5000};  // the running program holds the lock but never answers
};

// One running program per user. The first start holds a lock file in the user's data directory and
// listens on a local socket; a later start (which is how Windows hands a link to a program that already
// runs) sends its link over that socket, waits for the answer and ends. The running program then raises
// its window and passes the link on.
//
// The lock file, not the socket, decides who runs: a crashed program leaves both behind, the lock is then
// stale (its process is gone) and the socket file is removed before listening again. The socket's name is
// derived from the data directory, so every user, and every test's own home, has its own.
//
// Protocol: the later start writes the link in UTF-8 and a line feed (an empty line: "show yourself"),
// the running program answers with a line feed once it has taken it.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    using ms = std::chrono::milliseconds;
    using Timings = SingleInstanceTimings;

    enum class Role {
        Running,     // this start is the program; it listens for later starts
        Forwarded,   // the running program has taken the link; this start ends
        Unreachable, // another start holds the lock but does not answer; this start ends
    };

    // Longer messages are not links: the connection is dropped.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    explicit SingleInstance(QString dataDirectory, Timings timings = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString serverNameFor(const QString &dataDirectory);
    QString serverName() const { return _serverName; }
    QString lockFilePath() const;

    // Becomes the running program, or hands `link` (empty: none) to the one that runs.
    QCoro::Task<Role> claim(QString link);

    bool isRunning() const { return _server != nullptr; }

Q_SIGNALS:
    // A later start asked for the window (with or without a link).
    void activationRequested();
    // A later start handed over a link.
    void linkReceived(const QString &link);

private:
    QCoro::Task<bool> _forwardOnce(QByteArray message);
    bool _listen();
    void _accept();
    void _read(QLocalSocket *socket);

    QString _dataDirectory;
    QString _serverName;
    Timings _timings;
    std::unique_ptr<QLockFile> _lock;
    QPointer<QLocalServer> _server;
    Lifetime _lifetime; // last: its guards report the object gone before any member is destroyed
};

} // namespace vu
