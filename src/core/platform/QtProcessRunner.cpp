/*
 * Implements ProcessRunner on QProcess. run awaits a Wakeup woken either by finished or by a
 * failed start, then reads the exit code and both outputs in one go. start makes a
 * QtRunningProcess, awaits started or a failed start, and hands the object over. That object keeps
 * output and the child's end buffered until a receiver connects one of its three signals, then
 * forwards them from the next event-loop turn. Its destructor detaches the QProcess and kills a
 * live child, and Qt deletes the QProcess after finished.
 */
#include "core/platform/QtProcessRunner.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <iterator>
#include <utility>

Q_LOGGING_CATEGORY(lcProcess, "vovoruri.process")

#include "core/async/Wakeup.h"

namespace vu {

namespace {

// Arguments may carry secrets: they never reach a log or an error message.
void prepare(
    QProcess &process, const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // The child reads from the null device, so it sees end of file at once.
    process.setStandardInputFile(QProcess::nullDevice());
}

ProcessStartException startFailure(const QString &program, const QString &reason)
{
    // The message carries the program and the reason only, never the arguments.
    return ProcessStartException(QStringLiteral("Cannot start %1: %2").arg(program, reason));
}

class QtRunningProcess final : public RunningProcess
{
    Q_OBJECT
public:
    QtRunningProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory)
        : _process(new QProcess(this))
        , _program(program)
    {
        prepare(*_process, program, arguments, workingDirectory);
        // The pid is recorded on started; until then processId() answers 0 and isRunning() false.
        connect(_process, &QProcess::started, this, [this] { _pid = _process->processId(); });
        // Before delivery starts, output stays buffered in QProcess; startDelivery later forwards
        // it as one chunk per stream.
        connect(_process, &QProcess::readyReadStandardOutput, this, [this] {
            if (_delivering)
                forwardStandardOutput();
        });
        connect(_process, &QProcess::readyReadStandardError, this, [this] {
            if (_delivering)
                forwardStandardError();
        });
        // onExited records the result even before delivery starts, so startDelivery can still emit
        // finished afterwards.
        connect(_process, &QProcess::finished, this, &QtRunningProcess::onExited);
    }

    ~QtRunningProcess() override
    {
        QProcess *process = std::exchange(_process, nullptr);
        // Cutting the connections first keeps the kill below from calling back into this
        // half-destroyed object.
        process->disconnect(this);
        // The QProcess outlives this object until its child is reaped: no zombie, no blocking wait. The
        // application adopts it so that it cannot leak if the event loop never comes back.
        process->setParent(QCoreApplication::instance());
        // A child that has already ended needs no kill; the QProcess is freed on a later
        // event-loop turn.
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        qCDebug(lcProcess).noquote() << "Killing" << _program << "( pid" << _pid
                                     << ") as its owner went away";
        // Deletion waits for finished, that is, until Qt has seen the killed child end.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }

    QProcess *process() const { return _process; }

    qint64 processId() const override { return _pid; }
    // True from started until the exit is seen, whether or not finished has been emitted yet.
    bool isRunning() const override { return _pid > 0 && !_exited; }

    void kill() override
    {
        // With no child running there is nothing to kill, and nothing is logged.
        if (_process->state() == QProcess::NotRunning)
            return;
        qCDebug(lcProcess).noquote() << "Killing" << _program << "( pid" << _pid << ")";
        _process->kill();
    }

protected:
    void connectNotify(const QMetaMethod &signal) override
    {
        // Only connections to these three signals start delivery; any other signal, destroyed for
        // example, leaves output buffered.
        static const QMetaMethod delivered[] = {
            QMetaMethod::fromSignal(&RunningProcess::standardOutput),
            QMetaMethod::fromSignal(&RunningProcess::standardError),
            QMetaMethod::fromSignal(&RunningProcess::finished),
        };
        // After the first qualifying connection, later ones schedule nothing more.
        if (_deliveryScheduled
            || std::find(std::begin(delivered), std::end(delivered), signal) == std::end(delivered))
            return;
        _deliveryScheduled = true;
        // The owner usually connects several signals in a row: start once they are all in place.
        QTimer::singleShot(0, this, &QtRunningProcess::startDelivery);
    }

private:
    void startDelivery()
    {
        _delivering = true;
        // A receiver may delete this object during any emission. The QPointer then turns null, and
        // each later step checks it.
        QPointer<QtRunningProcess> self(this);
        forwardStandardOutput();
        if (self)
            forwardStandardError();
        // A child that ended before delivery began gets its finished here, after its buffered
        // output.
        if (self && _exited)
            emitFinished();
    }

    // Each emission may end in the receiver destroying this object: callers check before going on.
    void forwardStandardOutput()
    {
        const QByteArray chunk = _process->readAllStandardOutput();
        if (!chunk.isEmpty())
            Q_EMIT standardOutput(chunk);
    }

    void forwardStandardError()
    {
        const QByteArray chunk = _process->readAllStandardError();
        if (!chunk.isEmpty())
            Q_EMIT standardError(chunk);
    }

    void onExited(int exitCode, QProcess::ExitStatus status)
    {
        _exited = true;
        _exitCode = exitCode;
        _crashed = status == QProcess::CrashExit;
        qCDebug(lcProcess).noquote() << _program << "( pid" << _pid << ")"
                                     << (_crashed ? "was killed or crashed" : "exited") << "with code"
                                     << exitCode;
        // Before delivery starts, the output and the end wait for startDelivery.
        if (!_delivering)
            return;
        QPointer<QtRunningProcess> self(this);
        // Remaining output is forwarded before finished, so receivers have all of it when they
        // learn of the end.
        forwardStandardOutput();
        if (self)
            forwardStandardError();
        if (self)
            emitFinished();
    }

    void emitFinished()
    {
        // exchange returns the old flag, so finished is emitted once, whichever of startDelivery
        // and onExited reaches here first.
        if (std::exchange(_finishedEmitted, true))
            return;
        Q_EMIT finished(_exitCode, _crashed);
    }

    // A child of this object until the destructor gives it to the application.
    QProcess *_process;
    QString _program;
    qint64 _pid = 0;
    bool _deliveryScheduled = false;
    bool _delivering = false;
    bool _exited = false;
    bool _finishedEmitted = false;
    int _exitCode = -1;
    bool _crashed = false;
};

} // namespace

QCoro::Task<ProcessResult> QtProcessRunner::run(
    QString program, QStringList arguments, QString workingDirectory)
{
    // The QProcess lives in the coroutine frame, so it stays alive across the co_await below.
    QProcess process;
    prepare(process, program, arguments, workingDirectory);
    Wakeup ended;
    bool failedToStart = false;
    // Only finished and FailedToStart wake the coroutine. Qt follows a crash with finished, so
    // other errors are ignored here.
    QObject::connect(&process, &QProcess::finished, &process, [&ended] { ended.wake(); });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failedToStart = true;
        ended.wake();
    });
    process.start();
    Wakeup::Awaiter untilEnded(&ended);
    co_await untilEnded;

    // A program that never started has no exit code: its error string becomes a
    // ProcessStartException.
    if (failedToStart)
        throw startFailure(program, process.errorString());
    ProcessResult result;
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    // Both outputs are read only now, in full, from what QProcess buffered while the child ran.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    qCDebug(lcProcess).noquote() << program << (result.crashed ? "was killed or crashed" : "exited")
                                 << "with code" << result.exitCode;
    co_return result;
}

QCoro::Task<std::unique_ptr<RunningProcess>> QtProcessRunner::start(
    QString program, QStringList arguments, QString workingDirectory)
{
    // running owns the QProcess. If the start fails, it is destroyed as the exception leaves this
    // frame, and the not-running QProcess is freed later.
    auto running = std::make_unique<QtRunningProcess>(program, arguments, workingDirectory);
    QProcess *process = running->process();
    Wakeup settled;
    bool failedToStart = false;
    // Using scope as the context ends these connections with the frame, so a later started or
    // error signal cannot reach lambdas that hold references to its locals.
    QObject scope; // ends the two connections below with this frame
    QObject::connect(process, &QProcess::started, &scope, [&settled] { settled.wake(); });
    QObject::connect(process, &QProcess::errorOccurred, &scope, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failedToStart = true;
        settled.wake();
    });
    process->start();
    Wakeup::Awaiter untilSettled(&settled);
    co_await untilSettled;

    if (failedToStart)
        throw startFailure(program, process->errorString());
    qCDebug(lcProcess).noquote() << "Started" << program << "( pid" << running->processId() << ")";
    // Converted to the base-class pointer the task returns.
    std::unique_ptr<RunningProcess> result = std::move(running);
    co_return std::move(result);
}

} // namespace vu

#include "QtProcessRunner.moc"
