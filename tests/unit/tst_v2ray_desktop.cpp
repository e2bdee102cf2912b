#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "core/async/ErrorSink.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"
#include "vpn_engine/CoreMarker.h"
#include "vpn_engine/V2rayDesktop.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The failure text of a start, or empty when it succeeded.
QString startFailure(V2rayDesktop &driver, const QString &config = QStringLiteral("{}"))
{
    try {
        test::await(driver.startV2Ray(config));
    } catch (const AppException &e) {
        return e.toString();
    }
    return {};
}

// A program of our own that runs until killed, standing in for a core left from an earlier run.
std::unique_ptr<QProcess> startSleeper()
{
    auto sleeper = std::make_unique<QProcess>();
    sleeper->start(QStringLiteral("sleep"), {QStringLiteral("30")});
    sleeper->waitForStarted();
    return sleeper;
}

// One driver over scripted tools, recording what it reports.
struct Harness
{
    test::FakeToolDirectory tools;
    std::shared_ptr<test::RecordingSystemProxy> proxy = std::make_shared<test::RecordingSystemProxy>();
    QStringList log;
    QList<V2rayStatus> statuses;
    QList<bool> coreHeldAtReport;
    std::unique_ptr<V2rayDesktop> driver;

    explicit Harness(bool withToolDirectory = true, QString markerPath = {})
    {
        V2rayDesktop::Environment environment;
        environment.coreMarkerPath = std::move(markerPath);
        environment.processes = std::make_shared<QtProcessRunner>();
        environment.systemProxy = proxy;
        environment.toolDirectory = withToolDirectory ? tools.query() : ToolDirectoryQuery([] { return std::optional<QString>(); });
        environment.durations = test::shortDurations();
        environment.coreListening = tools.listening();
        environment.coreOutlivesDriver = false;
        driver = std::make_unique<V2rayDesktop>([this](const QString &line) { log.append(line); },
                                                [this](const V2rayStatus &status) {
                                                    statuses.append(status);
                                                    coreHeldAtReport.append(driver->isCoreRunning());
                                                },
                                                environment);
    }
    ~Harness()
    {
        if (driver && driver->isCoreRunning())
            test::await(driver->stopV2Ray());
    }
    int stoppedCount() const { return int(statuses.count(V2rayStatus::stopped())); }
};

} // namespace

class TestV2rayDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void productionDurations()
    {
        const EngineDurations d = EngineDurations::production();
        QCOMPARE(d.statusStartDelay, 1000ms);
        QCOMPARE(d.statusPollPeriod, 1000ms);
        QCOMPARE(d.coreReadyPoll, 10ms);
        QCOMPARE(d.coreReadyLimit, 5000ms);
        QCOMPARE(d.connectionTimeLimit, 20000ms);
        QCOMPARE(d.connectHold, 200ms);
        QCOMPARE(d.probeHeaderLimit, 9000ms);
    }

    void textForms()
    {
        V2rayStatus status {std::chrono::seconds(3725), ConnectionState::connected, 5, 6, 70, 80};
        QCOMPARE(status.toString(),
                 QStringLiteral("V2rayStatus(duration: 1:02:05.000000, state: ConnectionState.connected, download: 5, "
                                "upload: 6, totalDownload: 70, totalUpload: 80)"));
        QCOMPARE(toString(ConnectionType::systemProxy), QStringLiteral("ConnectionType.systemProxy"));
        QCOMPARE(toString(ConnectionState::disconnected), QStringLiteral("ConnectionState.disconnected"));
        QVERIFY(V2rayStatus::stopped().state == ConnectionState::disconnected);
    }

    void readerOutput_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("upload");
        QTest::addColumn<qint64>("download");
        QTest::newRow("three lines") << QByteArray("upload total: 120\ndownload total: 4500\nduration seconds: 7\n") << true
                                     << qint64(7) << qint64(120) << qint64(4500);
        QTest::newRow("surrounding space, CRLF") << QByteArray("  up 1\r\ndown 2\r\nsecs 3\r\n\n") << true << qint64(3)
                                                 << qint64(1) << qint64(2);
        QTest::newRow("more lines: first two and the last") << QByteArray("u 1\nd 2\nnoise x\ns 9") << true << qint64(9)
                                                              << qint64(1) << qint64(2);
        QTest::newRow("one line: totals 0") << QByteArray("duration 12") << true << qint64(12) << qint64(0) << qint64(0);
        QTest::newRow("two lines: totals 0") << QByteArray("whatever 5\nduration 12") << true << qint64(12) << qint64(0)
                                             << qint64(0);
        QTest::newRow("empty") << QByteArray("  \n ") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("duration not a number") << QByteArray("u 1\nd 2\ns x") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("total not a number") << QByteArray("u 1.5\nd 2\ns 3") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("reader error line") << QByteArray("v2ray-stats-reader: the statistics API at 127.0.0.1:8194 did not answer.")
                                           << false << qint64(0) << qint64(0) << qint64(0);
    }

    void readerOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, parsed);
        const auto totals = V2rayDesktop::parseReaderOutput(output);
        QCOMPARE(totals.has_value(), parsed);
        if (!parsed)
            return;
        QFETCH(qint64, seconds);
        QFETCH(qint64, upload);
        QFETCH(qint64, download);
        QCOMPARE(totals->seconds, seconds);
        QCOMPARE(totals->upload, upload);
        QCOMPARE(totals->download, download);
    }

    // The configuration lands in the tool directory as UTF-8; the core gets exactly its four arguments;
    // its output reaches the log listener tagged; the proxy goes to the mixed listener.
    void startWritesConfigStartsCoreAndSetsProxy()
    {
        Harness h;
        const QString config = QStringLiteral("{\n  \"tag\": \"Страна 🇩🇪\"\n}");
        test::await(h.driver->startV2Ray(config));

        QVERIFY(h.driver->isCoreRunning());
        QVERIFY(h.driver->connectionType() == ConnectionType::systemProxy);
        QCOMPARE(h.tools.read(QStringLiteral("config.json")), config.toUtf8());
        const QString configPath = QDir(h.tools.path()).filePath(QStringLiteral("config.json"));
        QCOMPARE(QString::fromUtf8(h.tools.read(QStringLiteral("xray.args"))),
                 QStringLiteral("run\n-c\n") + configPath + QStringLiteral("\n--disable-color\n"));
        QCOMPARE(h.proxy->applied, QStringList {QStringLiteral("socks://127.0.0.1:10315")});
        QTRY_VERIFY(h.log.contains(QStringLiteral("[sing-box] core up\n")));
        QTRY_VERIFY(h.log.contains(QStringLiteral("[sing-box] core log on stderr\n")));
        QVERIFY(h.driver->isStatusTimerActive());
    }

    // A chunk that is not UTF-8 goes to the error sink, and forwarding goes on with the next chunk.
    void invalidUtf8OutputGoesToTheErrorSink()
    {
        QStringList sunk;
        ErrorSink::setHandler([&sunk](CapturedError error) -> QCoro::Task<void> {
            sunk.append(error.value);
            co_return;
        });
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), "badutf8");
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        QTRY_VERIFY(h.log.contains(QStringLiteral("[sing-box] after bad\n")));
        ErrorSink::setHandler({});
        QCOMPARE(sunk.size(), 1);
        QVERIFY(sunk.first().contains(QStringLiteral("UTF-8")));
        QVERIFY(!h.log.join(QString()).contains(QStringLiteral("bad ")));
    }

    // First poll: deltas equal the totals; then deltas against the previous successful poll. A poll whose
    // output cannot be read says nothing and leaves the previous totals.
    void pollsReportTotalsAndDeltas()
    {
        Harness h;
        h.tools.write(QStringLiteral("stats.txt"), "upload total: 100\ndownload total: 1000\nduration seconds: 2\n");
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        QTRY_VERIFY(!h.statuses.isEmpty());
        const V2rayStatus first = h.statuses.first();
        QVERIFY(first.state == ConnectionState::connected);
        QCOMPARE(first.duration, std::chrono::seconds(2));
        QCOMPARE(first.totalUpload, 100);
        QCOMPARE(first.totalDownload, 1000);
        QCOMPARE(first.upload, 100);
        QCOMPARE(first.download, 1000);
        QCOMPARE(QString::fromUtf8(h.tools.read(QStringLiteral("v2ray-stats-reader.args"))),
                 QStringLiteral("-e\n127.0.0.1:8194\n-t\n3\n"));

        h.tools.write(QStringLiteral("stats.txt"), "upload total: x\ndownload total: 1\nduration seconds: 3\n");
        const int before = int(h.statuses.size());
        const int callsBefore = int(h.tools.read(QStringLiteral("reader.calls")).count('\n'));
        QTRY_VERIFY(h.tools.read(QStringLiteral("reader.calls")).count('\n') >= callsBefore + 3);
        test::spin(50ms);
        QVERIFY(h.statuses.size() <= before + 1); // at most one poll that was already under way
        QVERIFY(h.statuses.last().totalUpload == 100); // the previous totals stayed

        h.tools.write(QStringLiteral("stats.txt"), "upload total: 150\ndownload total: 1600\nduration seconds: 4\n");
        QTRY_VERIFY(!h.statuses.isEmpty() && h.statuses.last().totalUpload == 150);
        const V2rayStatus &latest = h.statuses.last();
        QCOMPARE(latest.upload, 50);
        QCOMPARE(latest.download, 600);
    }

    // Stopping during the start delay leaves no timer: no poll ever runs.
    void stopWithinTheStartDelayLeavesNoTimer()
    {
        Harness h;
        h.tools.write(QStringLiteral("stats.txt"), "u 1\nd 2\ns 3\n");
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        QVERIFY(h.driver->isStatusTimerActive());
        test::await(h.driver->stopV2Ray());
        QVERIFY(!h.driver->isStatusTimerActive());
        test::spin(400ms); // several start delays and periods
        QVERIFY(h.tools.read(QStringLiteral("reader.calls")).isEmpty());
        QVERIFY(h.statuses == QList<V2rayStatus> {V2rayStatus::stopped()});
    }

    // Stop kills the core, switches the proxy off and reports exactly one stopped status, after the kill.
    void stopKillsTheCoreAndReportsOnce()
    {
        Harness h;
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        const qint64 pid = h.driver->coreProcessId();
        QVERIFY(processAlive(pid));
        test::await(h.driver->stopV2Ray());
        QCOMPARE(h.stoppedCount(), 1);
        QCOMPARE(h.coreHeldAtReport.last(), false);
        QCOMPARE(h.proxy->applied, QStringList({QStringLiteral("socks://127.0.0.1:10315"), QString()}));
        QTRY_VERIFY(!processAlive(pid));
        test::spin(300ms);
        QCOMPARE(h.stoppedCount(), 1); // no second report once the killed process is reaped
    }

    // Stopping an idle driver still switches the proxy off and reports the stopped status.
    void stopWhenIdle()
    {
        Harness h;
        test::await(h.driver->stopV2Ray());
        QCOMPARE(h.proxy->applied, QStringList {QString()});
        QCOMPARE(h.stoppedCount(), 1);
    }

    // A second start keeps the first core on the first configuration; there is still one timer.
    void secondStartKeepsTheFirstCore()
    {
        Harness h;
        test::await(h.driver->startV2Ray(QStringLiteral("{\"first\":1}")));
        const qint64 pid = h.driver->coreProcessId();
        test::await(h.driver->startV2Ray(QStringLiteral("{\"second\":2}")));
        QCOMPARE(h.driver->coreProcessId(), pid);
        QVERIFY(processAlive(pid));
        QCOMPARE(h.tools.read(QStringLiteral("config.json")), QByteArray("{\"first\":1}"));
        QVERIFY(h.driver->isStatusTimerActive());
    }

    // A core that dies while running: the driver forgets it, switches the proxy off, stops polling and
    // reports the stopped status once.
    void coreDyingOnItsOwnIsReportedAsStopped()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), "die");
        h.tools.write(QStringLiteral("xray.delay"), "0.4");
        h.tools.write(QStringLiteral("stats.txt"), "u 1\nd 2\ns 3\n");
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        QVERIFY(h.driver->isCoreRunning());
        QTRY_COMPARE(h.stoppedCount(), 1);
        QVERIFY(!h.driver->isCoreRunning());
        QVERIFY(!h.driver->isStatusTimerActive());
        QCOMPARE(h.proxy->applied.last(), QString());
        test::spin(300ms);
        // Nothing after the stopped status, not even a poll that was under way.
        QVERIFY(h.statuses.last() == V2rayStatus::stopped());
        QCOMPARE(h.stoppedCount(), 1);
    }

    // A core that ends at once did not start: the start fails, no proxy is set and no timer runs.
    void coreEndingAtOnceFailsTheStart()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), "exit");
        bool failed = false;
        try {
            test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        } catch (const AppException &e) {
            failed = true;
            QVERIFY(e.toString().contains(QStringLiteral("exit code 3")));
        }
        QVERIFY(failed);
        QVERIFY(!h.driver->isCoreRunning());
        QVERIFY(!h.driver->isStatusTimerActive());
        QVERIFY(h.proxy->applied.isEmpty());
        QVERIFY(h.statuses.isEmpty());
    }

    void coreThatCannotStartFailsTheStart()
    {
        Harness h;
        QFile::remove(h.tools.filePath(QStringLiteral("xray")));
        QVERIFY_THROWS_EXCEPTION(ProcessStartException, test::await(h.driver->startV2Ray(QStringLiteral("{}"))));
        QVERIFY(h.proxy->applied.isEmpty());
        QVERIFY(!h.driver->isStatusTimerActive());
    }

    // The configuration holds the server's credentials: the file is the user's alone, even when an earlier
    // one was readable by others.
    void configIsReadableByItsOwnerOnly()
    {
        Harness h;
        h.tools.write(QStringLiteral("config.json"), "{}");
        QFile::setPermissions(h.tools.filePath(QStringLiteral("config.json")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        test::await(h.driver->startV2Ray(QStringLiteral("{\"secret\":1}")));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions permissions = QFile::permissions(h.tools.filePath(QStringLiteral("config.json")));
        QVERIFY(permissions & QFileDevice::ReadOwner);
        QCOMPARE(permissions & others, QFileDevice::Permissions());
    }

    // The start completes once the core listens, not after a fixed pause; a core that never listens fails
    // within the limit and is not left running; one that listens late is still waited for.
    void startWaitsForTheCoreToListen_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("startDelay");
        QTest::addColumn<QString>("failure");
        QTest::newRow("listens at once") << QByteArray("run") << QByteArray() << QString();
        QTest::newRow("listens after 0.3 s") << QByteArray("run") << QByteArray("0.3") << QString();
        QTest::newRow("never listens") << QByteArray("silent") << QByteArray() << QStringLiteral("did not open its local port within 600 ms");
        QTest::newRow("ends before listening") << QByteArray("exit") << QByteArray("0.1") << QStringLiteral("exit code 3");
    }

    void startWaitsForTheCoreToListen()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, startDelay);
        QFETCH(QString, failure);
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), mode);
        if (!startDelay.isEmpty())
            h.tools.write(QStringLiteral("xray.startdelay"), startDelay);
        h.driver.reset();
        {
            V2rayDesktop::Environment environment;
            environment.processes = std::make_shared<QtProcessRunner>();
            environment.systemProxy = h.proxy;
            environment.toolDirectory = h.tools.query();
            environment.durations = test::shortDurations();
            environment.durations.coreReadyLimit = 600ms;
            environment.coreListening = h.tools.listening();
            environment.coreOutlivesDriver = false;
            h.driver = std::make_unique<V2rayDesktop>([](const QString &) {}, [&h](const V2rayStatus &s) { h.statuses.append(s); },
                                                      environment);
        }
        const QString text = startFailure(*h.driver);
        if (failure.isEmpty()) {
            QCOMPARE(text, QString());
            QVERIFY(test::await(h.tools.listening()()));
            QCOMPARE(h.proxy->applied, QStringList {V2rayDesktop::proxyAddress()});
            return;
        }
        QVERIFY2(text.contains(failure), qPrintable(text));
        QVERIFY(!h.driver->isCoreRunning());
        QVERIFY(h.proxy->applied.isEmpty());
        QVERIFY(!h.driver->isStatusTimerActive());
    }

    // Something already listening on the core's port would answer for a core that cannot bind it: the start
    // fails before any core runs.
    void takenPortFailsTheStart()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.listening"), QByteArray::number(QCoreApplication::applicationPid()));
        QVERIFY(startFailure(*h.driver).contains(QStringLiteral("is taken by another program")));
        QVERIFY(!QFile::exists(h.tools.filePath(QStringLiteral("xray.args"))));
        QVERIFY(h.proxy->applied.isEmpty());
    }

    // A second start while the first is still coming up answers from the first one's outcome: one core, and
    // no proxy ever switched on for a core that then fails.
    void secondStartDuringStartUpAnswersFromTheFirst_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("first comes up") << QByteArray("run");
        QTest::newRow("first fails") << QByteArray("exit");
    }

    void secondStartDuringStartUpAnswersFromTheFirst()
    {
        QFETCH(QByteArray, mode);
        Harness h;
        h.tools.write(QStringLiteral("xray.mode"), mode);
        h.tools.write(QStringLiteral("xray.startdelay"), "0.3");
        QCoro::Task<void> first = h.driver->startV2Ray(QStringLiteral("{\"first\":1}"));
        QTRY_VERIFY(h.tools.read(QStringLiteral("config.json")) == "{\"first\":1}");
        const QString second = startFailure(*h.driver, QStringLiteral("{\"second\":2}"));
        bool firstFailed = false;
        try {
            test::await(std::move(first));
        } catch (const AppException &) {
            firstFailed = true;
        }
        QCOMPARE(firstFailed, !second.isEmpty());
        QCOMPARE(h.tools.read(QStringLiteral("config.json")), QByteArray("{\"first\":1}"));
        if (mode == "exit") {
            QVERIFY(second.contains(QStringLiteral("exit code 3")));
            QVERIFY(h.proxy->applied.isEmpty());
            QVERIFY(!h.driver->isCoreRunning());
        } else {
            QVERIFY(h.driver->isCoreRunning());
            QVERIFY(!h.proxy->applied.isEmpty());
            QVERIFY(!h.proxy->applied.contains(QString()));
        }
    }

    // A stop while the core is coming up: the start fails, the core is gone, and the proxy was only ever
    // switched off.
    void stopDuringStartUp()
    {
        Harness h;
        h.tools.write(QStringLiteral("xray.startdelay"), "0.3");
        QCoro::Task<void> starting = h.driver->startV2Ray(QStringLiteral("{}"));
        QTRY_VERIFY(QFile::exists(h.tools.filePath(QStringLiteral("xray.args"))));
        test::await(h.driver->stopV2Ray());
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(std::move(starting)));
        QVERIFY(!h.driver->isCoreRunning());
        QCOMPARE(h.proxy->applied, QStringList {QString()});
        test::spin(400ms);
        QVERIFY(!test::await(h.tools.listening()()));
    }

    // A core that dies while its switch-on sequence still runs: the switch-off waits for it, so the proxy
    // ends off, and the stopped status comes once.
    void coreDyingWhileTheProxySwitchesOn()
    {
        Harness h;
        h.proxy->taking = 300ms;
        h.tools.write(QStringLiteral("xray.mode"), "die");
        h.tools.write(QStringLiteral("xray.delay"), "0.05");
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        QTRY_COMPARE(h.stoppedCount(), 1);
        QTRY_COMPARE(h.proxy->finished, QStringList({V2rayDesktop::proxyAddress(), QString()}));
        QVERIFY(!h.proxy->overlapped);
        test::spin(200ms);
        QCOMPARE(h.stoppedCount(), 1);
    }

    // What a run leaves for the next one: a marker while the core runs, none after a stop.
    void markerFollowsTheCore()
    {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("core-marker.json"));
        Harness h(true, path);
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        const auto marker = CoreMarker::read(path);
        QVERIFY(marker);
        QCOMPARE(marker->core.pid, h.driver->coreProcessId());
        QVERIFY(marker->proxyOn);
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        test::await(h.driver->stopV2Ray());
        QVERIFY(!QFile::exists(path));
    }

    // At start-up: a recorded core that still runs is adopted (held, polled, stopped like our own); one that
    // is gone left the proxy on, which is switched off; a pid now used by another program is not adopted
    // and that program is left alone; without a marker nothing runs.
    void leftoverCore_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::newRow("still running") << QStringLiteral("same");
        QTest::newRow("gone") << QStringLiteral("gone");
        QTest::newRow("pid reused by another program") << QStringLiteral("other");
        QTest::newRow("damaged marker") << QStringLiteral("damaged");
        QTest::newRow("no marker") << QString();
    }

    void leftoverCore()
    {
        QFETCH(QString, recorded);
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("core-marker.json"));
        auto leftover = startSleeper();
        const qint64 pid = leftover->processId();
        const auto identity = SystemProcessInspector().identify(pid);
        QVERIFY(identity);
        if (recorded == QLatin1String("same")) {
            QVERIFY((CoreMarker {*identity, true}.write(path)));
        } else if (recorded == QLatin1String("gone")) {
            leftover->kill();
            leftover->waitForFinished();
            QVERIFY((CoreMarker {*identity, true}.write(path)));
        } else if (recorded == QLatin1String("other")) {
            ProcessIdentity earlier = *identity;
            earlier.startTime -= 1;
            QVERIFY((CoreMarker {earlier, true}.write(path)));
        } else if (recorded == QLatin1String("damaged")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"pid\":");
        }

        Harness h(true, path);
        h.tools.write(QStringLiteral("stats.txt"), "u 1\nd 2\ns 3\n");
        const bool adopted = test::await(h.driver->adoptLeftoverCore());
        QCOMPARE(adopted, recorded == QLatin1String("same"));
        if (adopted) {
            QVERIFY(h.driver->isCoreRunning());
            QCOMPARE(h.driver->coreProcessId(), pid);
            QTRY_VERIFY(!h.statuses.isEmpty() && h.statuses.last().state == ConnectionState::connected);
            QVERIFY(h.proxy->applied.isEmpty());
            test::await(h.driver->stopV2Ray());
            QTRY_COMPARE(leftover->state(), QProcess::NotRunning); // killed by the stop
            QCOMPARE(h.proxy->applied, QStringList {QString()});
            QVERIFY(!QFile::exists(path));
            return;
        }
        QVERIFY(!h.driver->isCoreRunning());
        QVERIFY(!QFile::exists(path));
        if (recorded == QLatin1String("gone") || recorded == QLatin1String("other"))
            QCOMPARE(h.proxy->applied, QStringList {QString()});
        else
            QVERIFY(h.proxy->applied.isEmpty());
        if (recorded != QLatin1String("gone")) {
            test::spin(100ms);
            QCOMPARE(leftover->state(), QProcess::Running); // never touched
        }
    }

    // An adopted core that dies on its own is noticed like our own: stopped status, proxy off.
    void adoptedCoreDyingIsNoticed()
    {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("core-marker.json"));
        auto leftover = startSleeper();
        QVERIFY((CoreMarker {*SystemProcessInspector().identify(leftover->processId()), true}.write(path)));
        Harness h(true, path);
        QVERIFY(test::await(h.driver->adoptLeftoverCore()));
        leftover->kill();
        leftover->waitForFinished();
        QTRY_COMPARE(h.stoppedCount(), 1);
        QCOMPARE(h.proxy->applied, QStringList {QString()});
        QVERIFY(!h.driver->isCoreRunning());
        QVERIFY(!QFile::exists(path));
    }

    // Without a tool directory nothing is started or polled.
    void noToolDirectory()
    {
        Harness h(false);
        test::await(h.driver->startV2Ray(QStringLiteral("{}")));
        QVERIFY(!h.driver->isCoreRunning());
        QVERIFY(!h.driver->isStatusTimerActive());
        QVERIFY(!QFile::exists(h.tools.filePath(QStringLiteral("config.json"))));
        QVERIFY(!test::await(h.driver->getXRayPath()).has_value());
    }

    // The application's own tool directory: where its executable really lies.
    void toolDirectoryIsTheExecutablesDirectory()
    {
        const auto directory = applicationToolDirectory();
        QVERIFY(directory.has_value());
        QCOMPARE(*directory, QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath());
    }
};

QTEST_GUILESS_MAIN(TestV2rayDesktop)
#include "tst_v2ray_desktop.moc"
