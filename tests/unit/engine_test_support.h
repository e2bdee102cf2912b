#pragma once

// Pieces the connection engine's tests share: a tool directory with scripted stand-ins for the companion
// executables, a recording system proxy and a recording process runner.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>

#include <signal.h>

#include "core/platform/QtProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "vpn_engine/EngineDurations.h"
#include "vpn_engine/V2rayDesktop.h"

namespace vu::test {

// Short durations for tests; none of them waits real seconds.
inline EngineDurations shortDurations()
{
    EngineDurations d;
    d.statusStartDelay = std::chrono::milliseconds(100);
    d.statusPollPeriod = std::chrono::milliseconds(100);
    d.coreReadyPoll = std::chrono::milliseconds(10);
    d.coreReadyLimit = std::chrono::milliseconds(1500);
    d.connectionTimeLimit = std::chrono::milliseconds(1500);
    d.connectHold = std::chrono::milliseconds(150);
    d.probeHeaderLimit = std::chrono::milliseconds(300);
    return d;
}

// A temporary tool directory holding shell-script stand-ins for "xray", "parser" and
// "v2ray-stats-reader". Their behaviour is set through files beside them:
//   xray.mode        "run" (default: prints a line, then sleeps), "exit" (fails at once),
//                    "badutf8" (prints invalid UTF-8, then sleeps), "die" (ends after xray.delay seconds),
//                    "silent" (never opens its port: sleeps without saying it listens)
//   xray.listening   written by a running core with its process id: it "listens" while that process lives
//                    (see listening()); xray.startdelay: seconds a core takes before it listens
//   parser.out/.code what the converter prints and its exit code; parser.delay seconds before it answers
//   stats.txt        what the statistics reader prints to standard error (absent: prints nothing, exit 1)
// Each writes its arguments to <name>.args (one per line).
class FakeToolDirectory
{
public:
    FakeToolDirectory()
    {
        QVERIFY(_dir.isValid());
        script(QStringLiteral("xray"),
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/xray.args\"\n"
               "mode=$(cat \"$d/xray.mode\" 2>/dev/null || echo run)\n"
               "[ -f \"$d/xray.startdelay\" ] && sleep \"$(cat \"$d/xray.startdelay\")\"\n"
               "listen() { echo $$ > \"$d/xray.listening\"; }\n"
               "case \"$mode\" in\n"
               "exit) echo 'xray: configuration refused' >&2; exit 3 ;;\n"
               "silent) exec sleep 120 ;;\n"
               "badutf8) listen; printf 'bad \\377\\376\\n'; sleep 0.1; echo 'after bad'; exec sleep 120 ;;\n"
               "die) listen; echo 'core up'; sleep \"$(cat \"$d/xray.delay\" 2>/dev/null || echo 0.3)\"; exit 0 ;;\n"
               "*) listen; echo 'core up'; echo 'core log on stderr' >&2; exec sleep 120 ;;\n"
               "esac\n");
        script(QStringLiteral("parser"),
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/parser.args\"\n"
               "[ -f \"$d/parser.delay\" ] && sleep \"$(cat \"$d/parser.delay\")\"\n"
               "cat \"$d/parser.out\" 2>/dev/null\n"
               "exit \"$(cat \"$d/parser.code\" 2>/dev/null || echo 0)\"\n");
        script(QStringLiteral("v2ray-stats-reader"),
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/v2ray-stats-reader.args\"\n"
               "echo x >> \"$d/reader.calls\"\n"
               "[ -f \"$d/stats.txt\" ] || exit 1\n"
               "cat \"$d/stats.txt\" >&2\n");
    }

    QString path() const { return _dir.path(); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }
    ToolDirectoryQuery query() const
    {
        const QString p = path();
        return [p] { return std::optional<QString>(p); };
    }

    // The scripted core's stand-in for "its local port accepts connections": it wrote its process id to
    // xray.listening and that process still runs.
    std::function<QCoro::Task<bool>()> listening() const
    {
        const QString marker = _dir.filePath(QStringLiteral("xray.listening"));
        return [marker]() -> QCoro::Task<bool> {
            QFile file(marker);
            const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
            co_return pid > 0 && ::kill(pid_t(pid), 0) == 0;
        };
    }

    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    void remove(const QString &name) const { QFile::remove(_dir.filePath(name)); }
    QByteArray read(const QString &name) const
    {
        QFile file(_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The converter's answer: a banner line, then {"outbounds":[outbound]}.
    void setParserOutbound(const QByteArray &outboundJson) const
    {
        write(QStringLiteral("parser.out"), "converter banner\n{\"outbounds\":[" + outboundJson + "]}\n");
        write(QStringLiteral("parser.code"), "0");
    }

private:
    void script(const QString &name, const QByteArray &text)
    {
        QFile file(_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir _dir;
};

// Remembers every proxy change; never touches the machine's settings. With `taking` set, each change takes
// that long, and `inProgress` says whether one is under way (so overlapping changes show).
class RecordingSystemProxy : public SystemProxy
{
public:
    QCoro::Task<void> apply(QString proxy) override
    {
        applied.append(proxy);
        if (inProgress)
            overlapped = true;
        if (taking.count() > 0) {
            inProgress = true;
            const std::chrono::milliseconds pause = taking;
            co_await QCoro::sleepFor(pause);
            inProgress = false;
        }
        finished.append(proxy);
    }
    QStringList applied;
    QStringList finished;
    std::chrono::milliseconds taking {0};
    bool inProgress = false;
    bool overlapped = false;
};

// Records what would run and answers for the programs it is told to fake; the rest run for real.
class RecordingProcessRunner : public ProcessRunner
{
public:
    QStringList fakedPrograms;
    QString unstartable; // a program that "cannot be started"
    std::chrono::milliseconds fakedDuration {0}; // how long each faked program takes
    QList<QPair<QString, QStringList>> runs;

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments, QString workingDirectory = {}) override
    {
        runs.append({program, arguments});
        if (program == unstartable)
            throw ProcessStartException(QStringLiteral("Cannot start %1: not found").arg(program));
        if (fakedPrograms.contains(program)) {
            if (fakedDuration.count() > 0) {
                const std::chrono::milliseconds taking = fakedDuration;
                co_await QCoro::sleepFor(taking);
            }
            ProcessResult result;
            result.exitCode = 0;
            co_return result;
        }
        co_return co_await _real.run(program, arguments, workingDirectory);
    }
    QCoro::Task<std::unique_ptr<RunningProcess>> start(QString program, QStringList arguments, QString workingDirectory = {}) override
    {
        return _real.start(std::move(program), std::move(arguments), std::move(workingDirectory));
    }

private:
    QtProcessRunner _real;
};

} // namespace vu::test
