/*
 * Integration tests for runStartup. Each test builds a Harness whose context points at a temporary
 * home, a window manager, a fake crash reporter and callbacks that all append to one shared log,
 * then awaits runStartup. The checks cover the order of the log, the crash-reporter options taken
 * from .env, and the registry's rows with their lifetimes. Fault rows damage .env, the preferences
 * file, the cache directory or the database beforehand, then check that startup throws
 * AppException after the expected steps and never reaches the UI.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include "account/VovorUriService.h"
#include "app/Startup.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/UrlOpener.h"
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"
#include "features/profile/domain/usecases/ExitAccountUsecase.h"
#include "features/profile/domain/usecases/GetSubscriptionUsecase.h"
#include "features/profile/domain/usecases/ManageSubscriptionUsecase.h"
#include "features/profile/domain/usecases/PurchaseSubscriptionUsecase.h"
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "features/region/domain/usecases/SelectRegionUsecase.h"
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"
#include "features/vpn_old/data/VpnDatabase.h"
#include "support/FakeCrashReporter.h"
#include "support/TempAppDirectories.h"
#include "support/TestAsync.h"

using namespace vu;

namespace {

// Only ensureInitialized leaves a trace: it appends "window" to the shared log, so a test can see
// where window setup falls among the other startup steps. Every other override finishes at once.
class NoopWindowManager : public WindowManager
{
public:
    // Keeps a reference to a log it does not own. The list must outlive this object, which Harness
    // ensures by declaring log before window.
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

// Records each opened URL as a string and always reports success, so a test can compare which
// pages were opened and in what order.
class RecordingOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

// One start of the program against a temporary home.
struct Harness
{
    // Every path in the context derives from this directory, so each Harness starts from an empty
    // home that is removed with it.
    QTemporaryDir home;
    QStringList log;
    // Members are initialised in declaration order, so log is already constructed when window
    // binds its reference to it.
    NoopWindowManager window {log};
    test::FakeCrashReporter reporter;
    // runStartup fills this registry through the pointer placed in the context; the tests then
    // inspect its rows.
    ServiceLocator registry;
    bool uiStarted = false;

    // Default .env with a DSN. Tests that need another environment overwrite it with writeEnv
    // before calling runStartup.
    Harness() { writeEnv("SENTRY_DSN=https://public@errors.example/42\n"); }

    void writeEnv(const QByteArray &content)
    {
        QFile file(home.filePath(QStringLiteral(".env")));
        // Truncate makes the "empty env" case a zero-byte file. On failure, QVERIFY returns from
        // writeEnv and records the failure in the running test.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Builds a new context on each call. It holds pointers and this-captures into the Harness, so
    // the Harness must outlive the whole startup run.
    StartupContext context()
    {
        StartupContext c;
        c.envFilePath = home.filePath(QStringLiteral(".env"));
        auto directories = std::make_shared<test::TempAppDirectories>(home.path());
        c.platform.directories = directories;
        c.platform.appInformation = std::make_shared<BuildAppInformationQuery>();
        // The tests that pre-write data/preferences.json under home rely on this path inside the
        // data directory.
        c.platform.preferences = std::make_shared<JsonPreferencesStore>(
            QDir(directories->dataDirectory()).filePath(QStringLiteral("preferences.json")));
        // Settings are loaded with no overrides; the profile test replaces this loader to set the
        // sales bot link.
        c.loadSettings = [] { return AppSettings::load({}); };
        c.windowManager = &window;
        c.crashReporter = &reporter;
        c.registry = &registry;
        // Fails if runStartup hands in a reporter other than the one in c.crashReporter; otherwise
        // logs "hooks".
        c.installErrorHandlers = [this](CrashReporter *r) {
            QCOMPARE(r, &reporter);
            log.append(QStringLiteral("hooks"));
        };
        c.initDeepLinks = [this]() -> QCoro::Task<void> {
            log.append(QStringLiteral("deep links"));
            co_return;
        };
        // The final step: it sets uiStarted, which every failure row expects to stay false.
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
        // test::await drives the startup coroutine to completion before any check runs.
        test::await(runStartup(h.context()));

        QVERIFY(h.uiStarted);
        // The UI comes last, and error hooks are installed before the window is set up.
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

        // The rows of the registry, in their fixed order, each with its lifetime; lazy rows are not built by start-up.
        using L = ServiceLocator::Lifetime;
        // Positional table. The loop below compares row i of the registry with entry i, so a
        // registration moved within startup fails the test even if its lifetime is right.
        const QList<QPair<QString, L>> expected {
            {"vu::PreferencesStore", L::Eager},
            {"vu::HttpService", L::Eager},
            {"vu::InterceptingHttpService", L::Eager},
            {"vu::AuthorisationDataStorageService", L::Eager},
            {"vu::CachedSelectionDataStorageService", L::Eager},
            {"vu::ConnectionTimeStorageService", L::Eager},
            {"vu::VpnConnectionService", L::Eager},
            {"vu::VovorUriService", L::Eager},
            {"vu::AppInformation", L::Eager},
            {"vu::VpnDatabase", L::Eager},
            {"vu::VpnPreferencesHelper", L::Eager},
            {"vu::InformationPreferencesHelper", L::Eager},
            {"vu::InternetValidationService", L::Eager},
            {"vu::ResendEmailCodeUsecase", L::Eager},
            {"vu::SendEmailCodeUsecase", L::Lazy},
            {"vu::SendAuthorisationCodeUsecase", L::Lazy},
            {"vu::ValidateEmailUsecase", L::Factory},
            {"vu::GetVpnKeyUsecase", L::Eager},
            {"vu::GetSelectedRegionUsecase", L::Factory},
            {"vu::ConnectionValidationUsecase", L::Eager},
            {"vu::ConnectToVpnNewUsecase", L::Eager},
            {"vu::DisconnectFromVpnNewUsecase", L::Eager},
            {"vu::ExitAccountUsecase", L::Factory},
            {"vu::GetSubscriptionUsecase", L::Factory},
            {"vu::ManageSubscriptionUsecase", L::Factory},
            {"vu::PurchaseSubscriptionUsecase", L::Factory},
            {"vu::GetVpnStatusUsecase", L::Factory},
            {"vu::LoadAvailableRegionsUsecase", L::Factory},
            {"vu::SelectRegionUsecase", L::Factory},
            {"vu::GetLastSelectedCountryIdUsecase", L::Factory},
            {"vu::SelectVpnProtocolUsecase", L::Factory},
            {"vu::InitializeVpnUsecase", L::Factory},
            {"vu::VpnConnectionValidationUsecase", L::Lazy},
            {"vu::GetConnectionTimeUsecase", L::Factory},
            {"vu::SaveConnectionTimeUsecase", L::Factory},
        };
        const QList<ServiceLocator::Row> rows = h.registry.rows();
        QCOMPARE(rows.size(), expected.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Labels a failure by position and type, for example index 0 gives "row 1:
            // vu::PreferencesStore".
            const QString where = QStringLiteral("row %1: %2").arg(i + 1).arg(rows[i].type);
            QVERIFY2(rows[i].type == expected[i].first, qPrintable(where));
            QVERIFY2(rows[i].lifetime == expected[i].second, qPrintable(where));
            // After startup, a row counts as built exactly when its lifetime is Eager; Lazy and
            // Factory rows must not be built yet.
            QVERIFY2(rows[i].built == (rows[i].lifetime == L::Eager), qPrintable(where)); // nothing lazy built yet
        }
        // Each lifetime as it serves: the lazy row once, on its first lookup; a factory row every time.
        auto lazy = h.registry.get<VpnConnectionValidationUsecase>();
        QVERIFY(h.registry.isReady<VpnConnectionValidationUsecase>());
        QCOMPARE(h.registry.get<VpnConnectionValidationUsecase>(), lazy);
        // A Factory row hands out a new instance on each lookup, so two lookups yield different
        // pointers.
        QVERIFY(h.registry.get<GetVpnStatusUsecase>() != h.registry.get<GetVpnStatusUsecase>());
        QCOMPARE(h.registry.get<AppInformation>()->appName, QStringLiteral("VovorUri"));
        QVERIFY(!h.registry.get<AppInformation>()->version.isEmpty());
        // The database file under cache exists once startup has finished.
        QVERIFY(QFile::exists(QDir(h.home.path()).filePath(QStringLiteral("cache/vpn.db"))));

        // The sign-in rows' lifetimes: the code request is not built before the e-mail screen asks for it.
        QVERIFY(h.registry.isReady<ResendEmailCodeUsecase>());
        QVERIFY(!h.registry.isReady<SendEmailCodeUsecase>());
        QVERIFY(!h.registry.isReady<SendAuthorisationCodeUsecase>());
        // A Lazy row is built on its first lookup and then returned unchanged, so two lookups give
        // the same pointer.
        QCOMPARE(h.registry.get<SendEmailCodeUsecase>(), h.registry.get<SendEmailCodeUsecase>());
        QCOMPARE(h.registry.get<SendAuthorisationCodeUsecase>(), h.registry.get<SendAuthorisationCodeUsecase>());
        QVERIFY(h.registry.get<ValidateEmailUsecase>() != h.registry.get<ValidateEmailUsecase>());
    }

    // The profile's use cases are built anew for every screen, and open their pages with the platform's
    // opener at the links of the settings.
    void profileUsecasesUseThePlatformOpener()
    {
        Harness h;
        StartupContext c = h.context();
        auto opener = std::make_shared<RecordingOpener>();
        c.platform.urlOpener = opener;
        // Both subscription use cases open this link, because no session is stored in the fresh
        // home.
        c.loadSettings = [] {
            return AppSettings::load({}).with(AppSettings::Keys::salesBotUrl, "tg://resolve?domain=startup_test_bot");
        };
        test::await(runStartup(c));
        QVERIFY(h.registry.get<ExitAccountUsecase>() != h.registry.get<ExitAccountUsecase>());
        QVERIFY(h.registry.get<GetSubscriptionUsecase>() != h.registry.get<GetSubscriptionUsecase>());
        // No session is stored: both pages are the sales bot's.
        test::await(h.registry.get<ManageSubscriptionUsecase>()->call());
        test::await(h.registry.get<PurchaseSubscriptionUsecase>()->call());
        // Two entries, one for each call above, in call order.
        QCOMPARE(opener->opened, QStringList({"tg://resolve?domain=startup_test_bot", "tg://resolve?domain=startup_test_bot"}));
    }

    void storedPreferencesAreLoadedBeforeTheRegistryHandsThemOut()
    {
        Harness h;
        // The data directory is created by hand because the file is written before startup runs.
        QDir(h.home.path()).mkpath(QStringLiteral("data"));
        QFile file(h.home.filePath(QStringLiteral("data/preferences.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The stored value must come back through the registry's PreferencesStore, which shows the
        // file was loaded before the store was handed out.
        file.write("{\"selected_vpn_protocol\": \"trojan\"}");
        file.close();
        test::await(runStartup(h.context()));
        QCOMPARE(h.registry.get<PreferencesStore>()->getString(QStringLiteral("selected_vpn_protocol")),
                 std::optional<QString>(QStringLiteral("trojan")));
    }

    // A session record that is not text is no session; it ends nothing.
    void unreadableSessionRecordDoesNotEndStartup()
    {
        Harness h;
        QDir(h.home.path()).mkpath(QStringLiteral("data"));
        QFile file(h.home.filePath(QStringLiteral("data/preferences.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // auth_data is a number rather than text. The protocol is spelled with a capital, yet the
        // last check expects it to read as VpnProtocol::trojan.
        file.write("{\"auth_data\": 5, \"selected_vpn_protocol\": \"Trojan\"}");
        file.close();
        test::await(runStartup(h.context()));
        QVERIFY(h.uiStarted);
        auto account = h.registry.get<VovorUriService>();
        // With the record unreadable, no earlier sign-in is found and the status stays none.
        QVERIFY(!test::await(account->checkPreviouslyAuthorisation()));
        QCOMPARE(account->authStatus(), AuthStatus::none);
        QCOMPARE(account->selectedProtocol(), VpnProtocol::trojan);
    }

    void legacyDatabaseThatIsNoDatabaseDoesNotEndStartup()
    {
        Harness h;
        QDir(h.home.path()).mkpath(QStringLiteral("cache"));
        QFile file(h.home.filePath(QStringLiteral("cache/vpn.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 64 copies of a 42-byte phrase, 2688 bytes that are not a database.
        file.write(QByteArray("written by something else, not a database ").repeated(64));
        file.close();
        test::await(runStartup(h.context()));
        QVERIFY(h.uiStarted);
        // Exactly one file matching vpn.db.corrupt-* must exist: the unreadable file is set aside
        // rather than deleted, and the next line checks that a working connection was opened in
        // its place.
        QCOMPARE(QDir(h.home.filePath(QStringLiteral("cache"))).entryList({QStringLiteral("vpn.db.corrupt-*")}).size(), 1);
        QVERIFY(h.registry.get<VpnDatabase>()->connection());
    }

    void environmentWithoutDsnStillStarts()
    {
        Harness h;
        // A .env holding only a comment and an unrelated key still lets startup finish, with an
        // empty DSN.
        h.writeEnv("# nothing configured\nOTHER=1\n");
        test::await(runStartup(h.context()));
        QVERIFY(h.uiStarted);
        QCOMPARE(h.reporter.options.dsn, QString());
    }

    void deepLinkFailureDoesNotEndStartup()
    {
        Harness h;
        StartupContext c = h.context();
        // The throw happens after a real suspension, so startup has to handle a failure that
        // arrives asynchronously, not only one raised at the first call.
        c.initDeepLinks = []() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw AppException(QStringLiteral("no listener"));
        };
        // QTest fails the test unless a warning matching this pattern is emitted, and it keeps
        // that warning out of the output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Deep links unavailable")));
        test::await(runStartup(c));
        QVERIFY(h.uiStarted);
    }

    void failingStepEndsTheChain_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("reached");
        // A missing or empty .env stops startup before any step is logged.
        QTest::newRow("missing .env") << "no env" << QStringList {};
        QTest::newRow("empty .env") << "empty env" << QStringList {};
        // Failures in preferences, cache or database come after hooks and the window but before
        // deep links.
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
            // Opening for writing creates an empty file named cache, which blocks creating the
            // cache directory. The file stays after blocker closes at the end of this scope.
            QFile blocker(home.filePath(QStringLiteral("cache")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (fault == QLatin1String("db dir"))
            home.mkpath(QStringLiteral("cache/vpn.db"));

        QVERIFY_THROWS_EXCEPTION(AppException, test::await(runStartup(h.context())));
        QCOMPARE(h.log, reached);
        QVERIFY(!h.uiStarted);
        // The reporter is not started in any row, including those that got as far as hooks and
        // window.
        QVERIFY(!h.reporter.started);
    }
};

// Provides a QCoreApplication event loop without a GUI, which the coroutines and timers used by
// test::await run on.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
