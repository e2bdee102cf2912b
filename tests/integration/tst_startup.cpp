#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include "app/Startup.h"
#include "core/platform/JsonPreferencesStore.h"
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"
#include "features/vpn_old/data/VpnDatabase.h"
#include "support/FakeCrashReporter.h"
#include "support/TempAppDirectories.h"
#include "support/TestAsync.h"

using namespace vu;

namespace {

class NoopWindowManager : public WindowManager
{
public:
    explicit NoopWindowManager(QStringList &log)
        : _log(log)
    {
    }
    QCoro::Task<void> ensureInitialized() override
    {
        _log.append(QStringLiteral("window"));
        co_return;
    }
    QCoro::Task<void> waitUntilReadyToShow() override { co_return; }
    QCoro::Task<void> setSize(QSize) override { co_return; }
    QCoro::Task<void> setMinimumSize(QSize) override { co_return; }
    QCoro::Task<void> setMaximumSize(QSize) override { co_return; }
    QCoro::Task<void> setFullScreen(bool) override { co_return; }
    QCoro::Task<void> setMaximizable(bool) override { co_return; }
    QCoro::Task<void> setResizable(bool) override { co_return; }
    QCoro::Task<void> setMinimizable(bool) override { co_return; }

private:
    QStringList &_log;
};

// One start of the program against a temporary home.
struct Harness
{
    QTemporaryDir home;
    QStringList log;
    NoopWindowManager window {log};
    test::FakeCrashReporter reporter;
    ServiceLocator registry;
    bool uiStarted = false;

    Harness() { writeEnv("SENTRY_DSN=https://public@errors.example/42\n"); }

    void writeEnv(const QByteArray &content)
    {
        QFile file(home.filePath(QStringLiteral(".env")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    StartupContext context()
    {
        StartupContext c;
        c.envFilePath = home.filePath(QStringLiteral(".env"));
        auto directories = std::make_shared<test::TempAppDirectories>(home.path());
        c.platform.directories = directories;
        c.platform.appInformation = std::make_shared<BuildAppInformationQuery>();
        c.platform.preferences = std::make_shared<JsonPreferencesStore>(
            QDir(directories->dataDirectory()).filePath(QStringLiteral("preferences.json")));
        c.loadSettings = [] { return AppSettings::load({}); };
        c.windowManager = &window;
        c.crashReporter = &reporter;
        c.registry = &registry;
        c.installErrorHandlers = [this](CrashReporter *r) {
            QCOMPARE(r, &reporter);
            log.append(QStringLiteral("hooks"));
        };
        c.initDeepLinks = [this]() -> QCoro::Task<void> {
            log.append(QStringLiteral("deep links"));
            co_return;
        };
        c.runApp = [this] {
            log.append(QStringLiteral("ui"));
            uiStarted = true;
        };
        return c;
    }
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chainRunsInOrderAndStartsTheUiLast()
    {
        Harness h;
        test::await(runStartup(h.context()));

        QVERIFY(h.uiStarted);
        QCOMPARE(h.log, QStringList({"hooks", "window", "deep links", "ui"}));
        QVERIFY(h.reporter.started);
        const CrashReporterOptions &o = h.reporter.options;
        QCOMPARE(o.dsn, QStringLiteral("https://public@errors.example/42"));
        QVERIFY(o.enableTracing);
        QCOMPARE(o.tracesSampleRate, 1.0);
        QCOMPARE(o.environment, QStringLiteral("production"));
        QCOMPARE(o.dist, QStringLiteral("VovorUri-production"));
        QVERIFY(o.release.isEmpty()); // left to the client, which derives it
        QCOMPARE(o.diagnosticLevel, QtWarningMsg);
        QVERIFY(o.attachThreads && o.enableAutoNativeBreadcrumbs && o.enableTimeToFullDisplayTracing);

        // The rows of the registry, in their fixed order (profile and region use cases come with their screens).
        QCOMPARE(h.registry.registrationOrder(),
                 QStringList({"vu::PreferencesStore", "vu::HttpService", "vu::InterceptingHttpService",
                              "vu::AuthorisationDataStorageService", "vu::CachedSelectionDataStorageService",
                              "vu::ConnectionTimeStorageService", "vu::VpnConnectionService", "vu::VovorUriService",
                              "vu::AppInformation", "vu::VpnDatabase", "vu::VpnPreferencesHelper",
                              "vu::InformationPreferencesHelper", "vu::InternetValidationService", "vu::ResendEmailCodeUsecase",
                              "vu::SendEmailCodeUsecase", "vu::SendAuthorisationCodeUsecase", "vu::ValidateEmailUsecase",
                              "vu::GetVpnKeyUsecase",
                              "vu::GetSelectedRegionUsecase", "vu::ConnectionValidationUsecase",
                              "vu::ConnectToVpnNewUsecase", "vu::DisconnectFromVpnNewUsecase", "vu::GetVpnStatusUsecase",
                              "vu::InitializeVpnUsecase", "vu::VpnConnectionValidationUsecase",
                              "vu::GetConnectionTimeUsecase", "vu::SaveConnectionTimeUsecase"}));
        QCOMPARE(h.registry.get<AppInformation>()->appName, QStringLiteral("VovorUri"));
        QVERIFY(!h.registry.get<AppInformation>()->version.isEmpty());
        QVERIFY(QFile::exists(QDir(h.home.path()).filePath(QStringLiteral("cache/vpn.db"))));

        // The sign-in rows' lifetimes: the code request is not built before the e-mail screen asks for it.
        QVERIFY(h.registry.isReady<ResendEmailCodeUsecase>());
        QVERIFY(!h.registry.isReady<SendEmailCodeUsecase>());
        QVERIFY(!h.registry.isReady<SendAuthorisationCodeUsecase>());
        QCOMPARE(h.registry.get<SendEmailCodeUsecase>(), h.registry.get<SendEmailCodeUsecase>());
        QCOMPARE(h.registry.get<SendAuthorisationCodeUsecase>(), h.registry.get<SendAuthorisationCodeUsecase>());
        QVERIFY(h.registry.get<ValidateEmailUsecase>() != h.registry.get<ValidateEmailUsecase>());
    }

    void storedPreferencesAreLoadedBeforeTheRegistryHandsThemOut()
    {
        Harness h;
        QDir(h.home.path()).mkpath(QStringLiteral("data"));
        QFile file(h.home.filePath(QStringLiteral("data/preferences.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"selected_vpn_protocol\": \"trojan\"}");
        file.close();
        test::await(runStartup(h.context()));
        QCOMPARE(h.registry.get<PreferencesStore>()->getString(QStringLiteral("selected_vpn_protocol")),
                 std::optional<QString>(QStringLiteral("trojan")));
    }

    void environmentWithoutDsnStillStarts()
    {
        Harness h;
        h.writeEnv("# nothing configured\nOTHER=1\n");
        test::await(runStartup(h.context()));
        QVERIFY(h.uiStarted);
        QCOMPARE(h.reporter.options.dsn, QString());
    }

    void deepLinkFailureDoesNotEndStartup()
    {
        Harness h;
        StartupContext c = h.context();
        c.initDeepLinks = []() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw AppException(QStringLiteral("no listener"));
        };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Deep links unavailable")));
        test::await(runStartup(c));
        QVERIFY(h.uiStarted);
    }

    void failingStepEndsTheChain_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("reached");
        QTest::newRow("missing .env") << "no env" << QStringList {};
        QTest::newRow("empty .env") << "empty env" << QStringList {};
        QTest::newRow("preferences unreadable") << "prefs dir" << QStringList {"hooks", "window"};
        QTest::newRow("cache directory unusable") << "cache file" << QStringList {"hooks", "window"};
        QTest::newRow("vpn.db cannot be opened") << "db dir" << QStringList {"hooks", "window"};
    }

    void failingStepEndsTheChain()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, reached);
        Harness h;
        QDir home(h.home.path());
        if (fault == QLatin1String("no env"))
            QFile::remove(home.filePath(QStringLiteral(".env")));
        else if (fault == QLatin1String("empty env"))
            h.writeEnv("");
        else if (fault == QLatin1String("prefs dir"))
            home.mkpath(QStringLiteral("data/preferences.json"));
        else if (fault == QLatin1String("cache file")) {
            QFile blocker(home.filePath(QStringLiteral("cache")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (fault == QLatin1String("db dir"))
            home.mkpath(QStringLiteral("cache/vpn.db"));

        QVERIFY_THROWS_EXCEPTION(AppException, test::await(runStartup(h.context())));
        QCOMPARE(h.log, reached);
        QVERIFY(!h.uiStarted);
        QVERIFY(!h.reporter.started);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
