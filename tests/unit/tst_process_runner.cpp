/*
 * Checks QtProcessRunner on a POSIX system through its two entry points. run() is awaited through
 * test::await for a ProcessResult holding the exit code, the crash flag and both output streams.
 * start() yields a RunningProcess that streams output through its standardOutput and standardError
 * signals and reports its end through finished(code, crashed). The tests cover exit codes,
 * signals, large output, literal arguments, working directories, start failures raised as
 * ProcessStartException, and the child's end when the RunningProcess is killed or destroyed.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>

#include "core/platform/QtProcessRunner.h"
#include "support/TestAsync.h"

using namespace std::chrono_literals;
using namespace vu;

namespace {

// Concatenates the first argument of every captured emission, so output split over any number of
// chunks compares as one array; an empty spy gives an empty array.
QByteArray joined(const QSignalSpy &spy)
{
    QByteArray all;
    for (const auto &arguments : spy)
        all += arguments.at(0).toByteArray();
    return all;
}

// Gone for good, reaped included: signalling a zombie still succeeds.
bool processGone(qint64 pid)
{
    // Both conditions are needed: a -1 with EPERM means a process with that pid still exists under
    // another user, so it does not count as gone.
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

} // namespace

class TestProcessRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runCollectsExitAndOutput_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");

        const QString sh = QStringLiteral("/bin/sh");
        QTest::newRow("both streams and exit code")
            << sh
            << QStringList {QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2; exit 7")} << 7
            << false << QByteArray("out") << QByteArray("err");
        QTest::newRow("success") << QStringLiteral("/bin/true") << QStringList() << 0 << false << QByteArray()
                                 << QByteArray();
        QTest::newRow("found on PATH") << QStringLiteral("printf") << QStringList {QStringLiteral("x")} << 0
                                       << false << QByteArray("x") << QByteArray();
        // cat reads standard input until end of file, so this row ends with exit 0 and no output
        // only if the child's input is already at its end.
        QTest::newRow("input is at its end")
            << QStringLiteral("/bin/cat") << QStringList() << 0 << false << QByteArray() << QByteArray();
        // One million bytes is far more than a pipe buffer holds, so the child blocks unless
        // output is drained while it runs; the comparison also checks that NUL bytes survive.
        QTest::newRow("more output than a pipe holds")
            << sh << QStringList {QStringLiteral("-c"), QStringLiteral("head -c 1000000 /dev/zero")} << 0
            << false << QByteArray(1000000, '\0') << QByteArray();
        // The shell sends itself SIGKILL after printing, so the row expects a crash and keeps the
        // output written before the signal.
        QTest::newRow("killed by a signal")
            << sh << QStringList {QStringLiteral("-c"), QStringLiteral("printf partial; kill -9 $$")} << -1
            << true << QByteArray("partial") << QByteArray();
    }

    void runCollectsExitAndOutput()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, crashed);
        QFETCH(QByteArray, standardOutput);
        QFETCH(QByteArray, standardError);

        QtProcessRunner runner;
        const ProcessResult result = test::await(runner.run(program, arguments));
        QCOMPARE(result.crashed, crashed);
        // The exit code is compared only for a normal exit.
        if (!crashed)
            QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.standardOutput, standardOutput);
        QCOMPARE(result.standardError, standardError);
    }

    void argumentsReachTheProgramLiterally()
    {
        QTemporaryDir dir;
        QFile existing(dir.filePath(QStringLiteral("existing.txt")));
        QVERIFY(existing.open(QIODevice::WriteOnly)); // something a stray glob would expand to
        existing.close();

        const QStringList arguments {
            QStringLiteral("; touch semicolon"),
            QStringLiteral("$(touch substituted)"),
            QStringLiteral("`touch backticked`"),
            QStringLiteral("*"),
            QStringLiteral("a && touch anded"),
            QStringLiteral("| touch piped"),
            QStringLiteral("> redirected"),
            QStringLiteral("$HOME"),
            QStringLiteral("two  spaces"),
            QStringLiteral("'single' \"double\""),
            QStringLiteral("line\nbreak"),
            QString(),
        };
        // printf reuses its format for each remaining argument, so every argument gets its own
        // bracketed line: "two  spaces" gives "[two  spaces]\n" with both spaces kept, and the
        // empty QString gives "[]\n".
        QByteArray expected;
        for (const QString &argument : arguments)
            expected += '[' + argument.toUtf8() + "]\n";

        QtProcessRunner runner;
        // The temporary directory is the working directory, so any file a stray touch or redirect
        // would create lands there and shows up in the listing check.
        const ProcessResult result = test::await(runner.run(QStringLiteral("/usr/bin/printf"),
            QStringList {QStringLiteral("[%s]\\n")} + arguments, dir.path()));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, expected);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("existing.txt")});
    }

    void unstartableProgramThrows_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");

        // Static so the directory and its plain.txt still exist when the test rows run after this
        // data function has returned.
        static QTemporaryDir dir;
        const QString notExecutable = dir.filePath(QStringLiteral("plain.txt"));
        QFile file(notExecutable);
        // The file gets content but no execute permission, so starting it fails even though it
        // exists.
        if (!file.open(QIODevice::WriteOnly) || file.write("echo hi\n") != 8)
            qFatal("cannot write fixture");

        QTest::newRow("missing path") << QStringLiteral("/nonexistent/vovoruri-tool") << QString();
        QTest::newRow("missing name") << QStringLiteral("vovoruri-no-such-tool") << QString();
        QTest::newRow("not executable") << notExecutable << QString();
        QTest::newRow("a directory") << dir.path() << QString();
        QTest::newRow("missing working directory")
            << QStringLiteral("/bin/true") << dir.filePath(QStringLiteral("gone"));
    }

    // Both run() and start() must throw for each row, and each message must name the program while
    // leaving out every argument.
    void unstartableProgramThrows()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        const QStringList arguments {QStringLiteral("--key"), QStringLiteral("secret-argument-5521")};

        QtProcessRunner runner;
        QStringList messages;
        try {
            test::await(runner.run(program, arguments, workingDirectory));
            QFAIL("run() started it");
        } catch (const ProcessStartException &e) {
            messages.append(e.message());
        }
        try {
            test::await(runner.start(program, arguments, workingDirectory));
            QFAIL("start() started it");
        } catch (const ProcessStartException &e) {
            messages.append(e.message());
        }
        for (const QString &message : std::as_const(messages)) {
            QVERIFY2(message.contains(program), qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("secret-argument-5521")), qPrintable(message));
        }
    }

    // exec makes sleep take over the shell's process, so the pid later killed is the sleeping
    // program itself.
    void startStreamsOutputUntilKilled()
    {
        QtProcessRunner runner;
        auto process = test::await(runner.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo first; echo oops >&2; exec sleep 30")}));
        QSignalSpy out(process.get(), &RunningProcess::standardOutput);
        QSignalSpy err(process.get(), &RunningProcess::standardError);
        QSignalSpy finished(process.get(), &RunningProcess::finished);

        QTRY_COMPARE(joined(out), QByteArray("first\n"));
        QTRY_COMPARE(joined(err), QByteArray("oops\n"));
        QVERIFY(process->isRunning());
        QVERIFY(process->processId() > 0);
        QCOMPARE(finished.size(), 0);

        process->kill();
        QTRY_COMPARE(finished.size(), 1);
        // Index 1 of finished is the crash flag, true after a kill.
        QCOMPARE(finished[0][1].toBool(), true);
        QVERIFY(!process->isRunning());
        process->kill(); // nothing left to end
        // Gives a stray second finished time to arrive before the count is checked again.
        test::spin(50ms);
        QCOMPARE(finished.size(), 1);
        QVERIFY(processGone(process->processId()));
    }

    // Output and the end reach slots connected only after the child has exited; nothing is lost
    // and finished comes once.
    void outputAndEndWaitForSomeoneToListen()
    {
        QtProcessRunner runner;
        auto process = test::await(runner.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("printf abc; printf def >&2; exit 3")}));
        // The process is over before anyone connects; nothing it did is lost.
        QTRY_VERIFY(!process->isRunning());

        QByteArray out;
        QByteArray err;
        QList<std::pair<int, bool>> ends;
        connect(process.get(), &RunningProcess::standardOutput, this,
            [&](const QByteArray &chunk) { out += chunk; });
        connect(process.get(), &RunningProcess::standardError, this,
            [&](const QByteArray &chunk) { err += chunk; });
        connect(process.get(), &RunningProcess::finished, this, [&](int code, bool crashed) {
            ends.append({code, crashed});
            process.reset(); // owners drop the process from this very signal
        });
        QTRY_COMPARE(ends.size(), 1);
        QCOMPARE(ends[0], std::make_pair(3, false));
        QCOMPARE(out, QByteArray("abc"));
        QCOMPARE(err, QByteArray("def"));
        // The slot's reset destroyed the RunningProcess while it was emitting finished, and the
        // test goes on from there.
        QVERIFY(!process);
        test::spin(20ms);
        QCOMPARE(ends.size(), 1);
    }

    // failOnWarning turns the QProcess warning about destroying a running process into a failure,
    // so the RunningProcess must end the child before its own destruction.
    void destroyingKillsAndReapsTheChild()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Destroyed while process")));
        QtProcessRunner runner;
        auto process = test::await(runner.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}));
        const qint64 pid = process->processId();
        QVERIFY(pid > 0);
        QVERIFY(!processGone(pid));

        process.reset();
        QTRY_VERIFY(processGone(pid));
    }

    // canonicalPath resolves symbolic links, since pwd can print the resolved directory rather
    // than the path as given.
    void workingDirectoryIsHonoured()
    {
        QTemporaryDir dir;
        const QByteArray expected = QDir(dir.path()).canonicalPath().toUtf8() + '\n';
        QtProcessRunner runner;

        QCOMPARE(
            test::await(runner.run(QStringLiteral("/bin/pwd"), {}, dir.path())).standardOutput, expected);

        // The spies attach after the process may already have ended, which relies on the buffered
        // replay checked above.
        auto process = test::await(runner.start(QStringLiteral("/bin/pwd"), {}, dir.path()));
        QSignalSpy out(process.get(), &RunningProcess::standardOutput);
        QSignalSpy finished(process.get(), &RunningProcess::finished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(joined(out), expected);
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
