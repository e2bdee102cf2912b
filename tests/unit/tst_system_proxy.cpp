/*
 * Tests the SystemProxy implementations that switch the desktop proxy, through
 * test::RecordingProcessRunner, which records each program and argument list it is asked to run.
 * WindowsSystemProxy must issue a fixed command sequence and stop at the first program that cannot
 * start. SerialSystemProxy must queue overlapping apply() calls so sequences never interleave, and
 * must keep going after a failure or the loss of its owner. GnomeSystemProxy must drive the tool
 * it is given, and makePlatformSystemProxy must give a NoSystemProxy when the environment switch
 * says none.
 */
#include <QTest>

#include "core/async/ErrorSink.h"
#include "core/platform/SystemProxy.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"

using namespace vu;

namespace {

// Per-user Internet Settings key that the reg commands write.
const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// Expected commands for a proxy, where an empty string means off. On: ProxyEnable 1, ProxyServer,
// netsh set, two setx, two powershell, 7 in all; off: ProxyEnable 0, netsh reset, two setx, two
// powershell, 6 in all.
QList<ProxyCommand> expectedWindows(const QString &p)
{
    QList<ProxyCommand> c;
    c.append({"reg", {"add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", p.isEmpty() ? "0" : "1", "/f"}});
    if (!p.isEmpty()) {
        c.append({"reg", {"add", key, "/v", "ProxyServer", "/t", "REG_SZ", "/d", p, "/f"}});
        // The quotes belong to the argument text; local names and *.local bypass the proxy.
        c.append({"netsh", {"winhttp", "set", "proxy", "proxy-server=\"" + p + "\"", "bypass-list=\"*.local;<local>\""}});
    } else {
        c.append({"netsh", {"winhttp", "reset", "proxy"}});
    }
    // When off, p is empty, so the same setx and powershell commands run with an empty value.
    c.append({"setx", {"http_proxy", p}});
    c.append({"setx", {"https_proxy", p}});
    c.append({"powershell", {"-Command", "[System.Environment]::SetEnvironmentVariable(\"http_proxy\",\"" + p + "\")"}});
    c.append({"powershell", {"-Command", "[System.Environment]::SetEnvironmentVariable(\"https_proxy\",\"" + p + "\")"}});
    return c;
}

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowsCommands_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<int>("count");
        QTest::newRow("on") << QStringLiteral("socks://127.0.0.1:10315") << 7;
        QTest::newRow("off") << QString() << 6;
    }

    // The exact programs and arguments, in order, run one after the other through the process runner.
    void windowsCommands()
    {
        QFETCH(QString, proxy);
        QFETCH(int, count);
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        runner->fakedPrograms = {"reg", "netsh", "setx", "powershell"};
        WindowsSystemProxy windows(runner);
        test::await(windows.apply(proxy));

        const QList<ProxyCommand> expected = expectedWindows(proxy);
        // Checks the helper's length first, so a wrong table is told apart from a wrong
        // implementation.
        QCOMPARE(expected.size(), count);
        // The static commandsFor gives the list without running anything; the loop then checks
        // that apply ran exactly that list, in order.
        QCOMPARE(WindowsSystemProxy::commandsFor(proxy), expected);
        QCOMPARE(runner->runs.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(runner->runs[i].first, expected[i].program);
            QCOMPARE(runner->runs[i].second, expected[i].arguments);
        }
    }

    // A program that cannot start ends the sequence with its error; nothing after it runs.
    void unstartableCommandSkipsTheRest()
    {
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        runner->fakedPrograms = {"reg", "netsh", "setx", "powershell"};
        // netsh is the third command when switching on, so the runs stop at 3: the two reg writes
        // and the failing netsh.
        runner->unstartable = QStringLiteral("netsh");
        WindowsSystemProxy windows(runner);
        QVERIFY_THROWS_EXCEPTION(ProcessStartException, test::await(windows.apply(QStringLiteral("socks://127.0.0.1:10315"))));
        QCOMPARE(runner->runs.size(), 3); // reg, reg, netsh
        QCOMPARE(runner->runs.last().first, QStringLiteral("netsh"));
    }

    // Calls issued back to back, none awaited: each sequence waits for the one before, so the commands never
    // interleave and the machine ends as the last call said. The same calls straight on the backend do
    // interleave with these slow commands, which shows the check can see it.
    void serialSequencesNeverInterleave()
    {
        const QString on = QStringLiteral("socks://127.0.0.1:10315");
        // Alternates on and off twice, so the machine must end in the off state.
        const QStringList calls {on, QString(), on, QString()};
        QList<QPair<QString, QStringList>> expected;
        for (const QString &proxy : calls) {
            for (const ProxyCommand &command : expectedWindows(proxy))
                expected.append({command.program, command.arguments});
        }

        // Starts every apply() before awaiting any, so all four sequences are in flight at once;
        // awaiting them in order then drives all of them to their end.
        const auto issueAll = [&calls](SystemProxy &proxy) {
            std::vector<QCoro::Task<void>> sequences;
            for (const QString &call : calls)
                sequences.push_back(proxy.apply(call));
            for (auto &sequence : sequences)
                test::await(std::move(sequence));
        };

        auto direct = std::make_shared<test::RecordingProcessRunner>();
        direct->fakedPrograms = {"reg", "netsh", "setx", "powershell"};
        // Each faked command takes 5 ms, giving unordered sequences the time to overlap.
        direct->fakedDuration = std::chrono::milliseconds(5);
        WindowsSystemProxy unordered(direct);
        issueAll(unordered);
        QCOMPARE(direct->runs.size(), expected.size());
        QVERIFY(direct->runs != expected);

        auto runner = std::make_shared<test::RecordingProcessRunner>();
        runner->fakedPrograms = {"reg", "netsh", "setx", "powershell"};
        runner->fakedDuration = std::chrono::milliseconds(5);
        // With the queue in front, the runs must equal the expected list: 7 + 6 + 7 + 6 = 26
        // commands, in call order.
        SerialSystemProxy serial(std::make_shared<WindowsSystemProxy>(runner));
        issueAll(serial);
        QCOMPARE(runner->runs, expected);
        // Argument 7 of a reg add is its /d value: add, key, /v, ProxyEnable, /t, REG_DWORD, /d,
        // then the flag.
        QCOMPARE(runner->runs.first().second.at(7), QStringLiteral("1"));                 // ProxyEnable on first
        // The last call switches off with 6 commands, so its ProxyEnable write sits 6 from the
        // end.
        QCOMPARE(runner->runs.at(runner->runs.size() - 6).second.at(7), QStringLiteral("0")); // and off last
    }

    // A sequence that fails still lets the next one run; the queue outlives neither its calls nor its owner.
    void serialQueueGoesOnAfterAFailureAndItsOwner()
    {
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        // netsh is left out of the faked programs and also named unstartable, so each sequence
        // fails at its netsh.
        runner->fakedPrograms = {"reg", "setx", "powershell"};
        runner->unstartable = QStringLiteral("netsh");
        runner->fakedDuration = std::chrono::milliseconds(5);
        auto serial = std::make_unique<SerialSystemProxy>(std::make_shared<WindowsSystemProxy>(runner));
        QCoro::Task<void> failing = serial->apply(QStringLiteral("socks://127.0.0.1:10315"));
        QCoro::Task<void> next = serial->apply(QString());
        // The SerialSystemProxy is destroyed before either task is awaited; both queued sequences
        // must still run.
        serial.reset();
        QVERIFY_THROWS_EXCEPTION(ProcessStartException, test::await(std::move(failing)));
        QVERIFY_THROWS_EXCEPTION(ProcessStartException, test::await(std::move(next)));
        // reg, reg, netsh (fails) — then the switch-off: reg, netsh (fails).
        QCOMPARE(runner->runs.size(), 5);
        // Index 3 is the first command of the switch-off, ProxyEnable with value 0, so the second
        // sequence ran after the first failed.
        QCOMPARE(runner->runs.at(3).second.at(7), QStringLiteral("0"));
    }

    void gnomeCommands_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QList<ProxyCommand>>("expected");
        QTest::newRow("socks on") << QStringLiteral("socks://127.0.0.1:10315")
                                  << QList<ProxyCommand> {{"gs", {"set", "org.gnome.system.proxy.socks", "host", "127.0.0.1"}},
                                                          {"gs", {"set", "org.gnome.system.proxy.socks", "port", "10315"}},
                                                          {"gs", {"set", "org.gnome.system.proxy", "mode", "manual"}}};
        QTest::newRow("off") << QString() << QList<ProxyCommand> {{"gs", {"set", "org.gnome.system.proxy", "mode", "none"}}};
    }

    void gnomeCommands()
    {
        QFETCH(QString, proxy);
        QFETCH(QList<ProxyCommand>, expected);
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        runner->fakedPrograms = {"gs"};
        // The tool name is passed in, so only gs needs faking.
        GnomeSystemProxy gnome(runner, QStringLiteral("gs"));
        test::await(gnome.apply(proxy));
        QCOMPARE(runner->runs.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(runner->runs[i].first, expected[i].program);
            QCOMPARE(runner->runs[i].second, expected[i].arguments);
        }
    }

    // The switch for demo runs and whole-client tests: the desktop's proxy stays as it is.
    void environmentSwitchGivesTheNoOp()
    {
        // Set just before the factory reads it and unset straight after, so later tests see the
        // variable as before.
        qputenv("VOVORURI_SYSTEM_PROXY", "none");
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        auto proxy = makePlatformSystemProxy(runner);
        qunsetenv("VOVORURI_SYSTEM_PROXY");
        // The factory gives the no-op type, and applying a proxy through it runs no program.
        QVERIFY(std::dynamic_pointer_cast<NoSystemProxy>(proxy));
        test::await(proxy->apply(QStringLiteral("socks://127.0.0.1:10315")));
        QVERIFY(runner->runs.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
