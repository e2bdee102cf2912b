#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "core/errors/AppException.h"

namespace vu {

// A child process that could not be started at all (not found, not executable).
class ProcessStartException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("ProcessStartException"); }
};

struct ProcessResult
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// A child process kept running with its output streamed.
class RunningProcess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~RunningProcess() override = default;

    virtual qint64 processId() const = 0;
    virtual bool isRunning() const = 0;
    // Ends the process at once; `finished` follows.
    virtual void kill() = 0;

Q_SIGNALS:
    void standardOutput(const QByteArray &chunk);
    void standardError(const QByteArray &chunk);
    void finished(int exitCode, bool crashed);
};

// Starts programs by path or name with an argument list; never through a shell.
class ProcessRunner
{
public:
    virtual ~ProcessRunner() = default;

    // Runs to completion and collects the exit code and both outputs. Throws ProcessStartException
    // when the program cannot be started.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                           QString workingDirectory = {}) = 0;

    // Starts and returns at once with the output streamed. Throws ProcessStartException when the
    // program cannot be started.
    virtual QCoro::Task<std::unique_ptr<RunningProcess>> start(QString program, QStringList arguments,
                                                               QString workingDirectory = {}) = 0;
};

} // namespace vu
