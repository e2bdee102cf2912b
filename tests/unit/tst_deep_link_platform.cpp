// The platform side of links handed to the program: the launch argument, the listener's queue, one running
// program per user with links handed over by later starts, and the registration of the link scheme.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/platform/DeepLinkListener.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/SchemeRegistration.h"
#include "core/platform/SingleInstance.h"
#include "support/TestAsync.h"
#include "unit/engine_test_support.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

SingleInstanceTimings shortTimings()
{
    SingleInstanceTimings timings;
    timings.connectLimit = 300ms;
    timings.retryPause = 20ms;
    timings.giveUpAfter = 400ms;
    return timings;
}

// A script standing in for a desktop tool: records its arguments, one per line, and exits with `status`.
QString recordingTool(const QTemporaryDir &dir, const QString &name, int status)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"%1.args\"\nexit %2\n")
                   .arg(path)
                   .arg(status)
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recordedArguments(const QString &tool)
{
    QFile file(tool + QStringLiteral(".args"));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<not run>")};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestDeepLinkPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- the launch argument -------------------------------------------------------------------------

    void launchLink_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link"); // empty: none
        const QString login = QStringLiteral("vovoruri://app/login?accessToken=a&refreshToken=r");
        QTest::newRow("one link") << QStringList {login} << login;
        QTest::newRow("scheme in capitals") << QStringList {"VovoRuri://app/login"} << "VovoRuri://app/login";
        QTest::newRow("no argument") << QStringList {} << "";
        QTest::newRow("two arguments") << QStringList {login, login} << "";
        QTest::newRow("link and an option") << QStringList {"--verbose", login} << "";
        QTest::newRow("another scheme") << QStringList {"https://vovoruri.com/login"} << "";
        QTest::newRow("a file") << QStringList {"/home/anna/vovoruri.txt"} << "";
        QTest::newRow("a windows path") << QStringList {"C:\\Program Files\\VovorUri\\a.txt"} << "";
        QTest::newRow("an option") << QStringList {"--help"} << "";
        QTest::newRow("unreadable link") << QStringList {"vovoruri://app/lo gin%zz"} << "";
    }

    void launchLink()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        const std::optional<QString> found = launchLinkFromArguments(arguments);
        QCOMPARE(found.value_or(QString()), link);
    }

    // --- the listener --------------------------------------------------------------------------------

    void listenerKeepsLinksUntilSomeoneListens()
    {
        QueuedDeepLinkListener listener(QStringLiteral("vovoruri://app/login?x=1"));
        QCOMPARE(test::await(listener.getInitialLink()), QStringLiteral("vovoruri://app/login?x=1"));
        listener.receive(QStringLiteral("first"));
        listener.receive(QStringLiteral("second"));
        QCOMPARE(listener.pendingCount(), 2);

        QStringList got;
        {
            QObject context;
            listener.listen(&context, [&got](const QString &link) { got << link; });
            QCOMPARE(got, QStringList({"first", "second"}));
            listener.receive(QStringLiteral("third"));
            QCOMPARE(got, QStringList({"first", "second", "third"}));
        }
        // The listener's context is gone: links wait again for the next one.
        listener.receive(QStringLiteral("fourth"));
        QCOMPARE(got.size(), 3);
        QCOMPARE(listener.pendingCount(), 1);
        QObject next;
        listener.listen(&next, [&got](const QString &link) { got << link; });
        QCOMPARE(got.last(), QStringLiteral("fourth"));
        QCOMPARE(test::await(QueuedDeepLinkListener(std::nullopt).getInitialLink()), QString());
    }

    // --- one program per user ------------------------------------------------------------------------

    // The first start runs; a later one hands its link over and is told so; the running one raises its
    // window for every later start, with or without a link.
    void laterStartHandsItsLinkToTheRunningOne()
    {
        QTemporaryDir home;
        SingleInstance running(home.path(), shortTimings());
        QCOMPARE(test::await(running.claim(QString())), SingleInstance::Role::Running);
        QVERIFY(running.isRunning());
        QVERIFY(QFile::exists(running.lockFilePath()));
        QSignalSpy links(&running, &SingleInstance::linkReceived);
        QSignalSpy raised(&running, &SingleInstance::activationRequested);

        const QString link = QStringLiteral("vovoruri://app/login?accessToken=%D0%B0&refreshToken=r");
        SingleInstance later(home.path(), shortTimings());
        QCOMPARE(test::await(later.claim(link)), SingleInstance::Role::Forwarded);
        QVERIFY(!later.isRunning());
        QTRY_COMPARE(links.size(), 1);
        QCOMPARE(links.at(0).at(0).toString(), link);
        QCOMPARE(raised.size(), 1);

        SingleInstance plain(home.path(), shortTimings());
        QCOMPARE(test::await(plain.claim(QString())), SingleInstance::Role::Forwarded);
        QTRY_COMPARE(raised.size(), 2);
        QCOMPARE(links.size(), 1); // no link, only the window
    }

    // Each data folder (each user, each test home) has a program of its own.
    void eachDataFolderHasItsOwnProgram()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(SingleInstance::serverNameFor(first.path()) != SingleInstance::serverNameFor(second.path()));
        QCOMPARE(SingleInstance::serverNameFor(first.path()), SingleInstance::serverNameFor(first.path() + "/"));
        // The name is not the folder's alone: it comes from a secret in the folder that only its user reads,
        // so another user can neither work it out nor take it first.
        QFile secret(QDir(first.path()).filePath(QStringLiteral("instance.key")));
        QVERIFY(secret.exists());
        QCOMPARE(secret.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString named = SingleInstance::serverNameFor(first.path());
        QVERIFY(secret.remove());
        QVERIFY(SingleInstance::serverNameFor(first.path()) != named);
        SingleInstance a(first.path(), shortTimings());
        SingleInstance b(second.path(), shortTimings());
        QCOMPARE(test::await(a.claim(QString())), SingleInstance::Role::Running);
        QCOMPARE(test::await(b.claim(QString())), SingleInstance::Role::Running);
    }

    // When the running program ends, the next start runs.
    void nextStartRunsOnceTheRunningOneHasEnded()
    {
        QTemporaryDir home;
        {
            SingleInstance running(home.path(), shortTimings());
            QCOMPARE(test::await(running.claim(QString())), SingleInstance::Role::Running);
        }
        SingleInstance next(home.path(), shortTimings());
        QCOMPARE(test::await(next.claim(QStringLiteral("vovoruri://app/login"))), SingleInstance::Role::Running);
    }

    // The lock is held but nobody answers: the later start gives up instead of running a second program.
    void silentHolderOfTheLockIsNotWaitedForEver()
    {
        QTemporaryDir home;
        SingleInstance probe(home.path(), shortTimings());
        QLockFile held(probe.lockFilePath());
        QVERIFY(held.tryLock(0));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(test::await(probe.claim(QStringLiteral("vovoruri://app/login"))), SingleInstance::Role::Unreachable);
        QVERIFY(clock.elapsed() < 3000);
    }

    // A socket file left behind (the lock is free) does not stand in the way.
    void leftoverSocketIsReplaced()
    {
        QTemporaryDir home;
        const QString name = SingleInstance::serverNameFor(home.path());
        const QString socketPath = QDir(QDir::tempPath()).filePath(name);
        {
            QFile leftover(socketPath);
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        SingleInstance running(home.path(), shortTimings());
        QCOMPARE(test::await(running.claim(QString())), SingleInstance::Role::Running);
        QVERIFY(running.isRunning());
        QSignalSpy links(&running, &SingleInstance::linkReceived);
        SingleInstance later(home.path(), shortTimings());
        QCOMPARE(test::await(later.claim(QStringLiteral("vovoruri://app/x"))), SingleInstance::Role::Forwarded);
        QTRY_COMPARE(links.size(), 1);
    }

    // A peer that sends more than a link could be is cut off, and what it sent goes nowhere.
    void overlongMessageIsDropped()
    {
        QTemporaryDir home;
        SingleInstance running(home.path(), shortTimings());
        QCOMPARE(test::await(running.claim(QString())), SingleInstance::Role::Running);
        QSignalSpy links(&running, &SingleInstance::linkReceived);
        QSignalSpy raised(&running, &SingleInstance::activationRequested);
        QLocalSocket socket;
        socket.connectToServer(running.serverName());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') + '\n');
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(links.size(), 0);
        QCOMPARE(raised.size(), 0);
    }

    // --- the link scheme -----------------------------------------------------------------------------

    void windowsRegistrationCommands()
    {
        const QString exe = QStringLiteral("C:\\Program Files\\VovorUri\\VovorUri.exe");
        const QString key = QStringLiteral("HKCU\\Software\\Classes\\vovoruri");
        const QList<SchemeCommand> expected = {
            {"reg", {"add", key, "/ve", "/t", "REG_SZ", "/d", "URL:VovorUri", "/f"}},
            {"reg", {"add", key, "/v", "URL Protocol", "/t", "REG_SZ", "/d", "", "/f"}},
            {"reg", {"add", key + "\\DefaultIcon", "/ve", "/t", "REG_SZ", "/d", "\"" + exe + "\",0", "/f"}},
            {"reg", {"add", key + "\\shell\\open\\command", "/ve", "/t", "REG_SZ", "/d", "\"" + exe + "\" \"%1\"", "/f"}},
        };
        QCOMPARE(WindowsSchemeRegistration::commandsFor(exe), expected);

        // Run through the process runner, in that order.
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        runner->fakedPrograms = {"reg"};
        WindowsSchemeRegistration registration(runner, exe);
        test::await(registration.registerScheme());
        QCOMPARE(runner->runs.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(runner->runs[i].first, expected[i].program);
            QCOMPARE(runner->runs[i].second, expected[i].arguments);
        }
    }

    void windowsRegistrationStopsAtTheFirstFailure()
    {
        auto runner = std::make_shared<test::RecordingProcessRunner>();
        runner->unstartable = QStringLiteral("reg");
        WindowsSchemeRegistration registration(runner, QStringLiteral("C:\\VovorUri.exe"));
        QVERIFY_THROWS_EXCEPTION(ProcessStartException, test::await(registration.registerScheme()));
        QCOMPARE(runner->runs.size(), 1);
    }

    void desktopEntry_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/VovorUri/VovorUri" << "Exec=\"/opt/VovorUri/VovorUri\" %u";
        QTest::newRow("blanks") << "/home/anna/My Apps/VovorUri" << "Exec=\"/home/anna/My Apps/VovorUri\" %u";
        // Inside quotes " ` $ \ take a backslash, % is doubled; then the value escapes each backslash.
        QTest::newRow("specials") << "/a\"b`c$d\\e%f/VovorUri" << "Exec=\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/VovorUri\" %u";
    }

    void desktopEntry()
    {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        const QStringList lines = QString::fromUtf8(XdgSchemeRegistration::desktopEntry(executable)).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("MimeType=x-scheme-handler/vovoruri;")));
        QVERIFY(lines.contains(QStringLiteral("NoDisplay=true")));
        QVERIFY2(lines.contains(exec), qPrintable(lines.join(QLatin1Char('|'))));
    }

    // The entry lands in the applications folder and xdg-mime makes it the handler, with exactly these arguments.
    void xdgRegistrationWritesTheEntryAndSetsTheDefault()
    {
        QTemporaryDir dir;
        const QString xdgMime = recordingTool(dir, QStringLiteral("xdg-mime"), 0);
        const QString applications = dir.filePath(QStringLiteral("share/applications"));
        XdgSchemeRegistration registration(std::make_shared<QtProcessRunner>(), QStringLiteral("/opt/VovorUri/VovorUri"),
                                           applications, xdgMime);
        test::await(registration.registerScheme());
        QFile entry(QDir(applications).filePath(QStringLiteral("vovoruri.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(entry.readAll(), XdgSchemeRegistration::desktopEntry(QStringLiteral("/opt/VovorUri/VovorUri")));
        QCOMPARE(recordedArguments(xdgMime), QStringList({"default", "vovoruri.desktop", "x-scheme-handler/vovoruri"}));
        QCOMPARE(XdgSchemeRegistration::commandsFor(xdgMime),
                 QList<SchemeCommand>({{xdgMime, {"default", "vovoruri.desktop", "x-scheme-handler/vovoruri"}}}));

        // Without the tool the entry alone is written; a failing tool is the registration's failure.
        QVERIFY(XdgSchemeRegistration::commandsFor(QString()).isEmpty());
        QVERIFY(entry.remove());
        XdgSchemeRegistration entryOnly(std::make_shared<QtProcessRunner>(), QStringLiteral("/opt/VovorUri/VovorUri"),
                                        applications, QString());
        test::await(entryOnly.registerScheme());
        QVERIFY(QFile::exists(entry.fileName()));
        XdgSchemeRegistration failing(std::make_shared<QtProcessRunner>(), QStringLiteral("/opt/VovorUri/VovorUri"),
                                      applications, recordingTool(dir, QStringLiteral("broken-xdg-mime"), 4));
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(failing.registerScheme()));
    }
};

QTEST_GUILESS_MAIN(TestDeepLinkPlatform)
#include "tst_deep_link_platform.moc"
