// The profile through the client's own window in this process: its card for each kind of account, the
// pages its buttons open, and sign-out while connected.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "AccountServer.h"
#include "e2e/ClientProcess.h"
#include "e2e/InProcessClient.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/VovorUriService.h"
#include "app/App.h"
#include "core/locator/ServiceLocator.h"
#include "core/platform/UrlOpener.h"
#include "features/profile/presentation/ProfileScreen.h"
#include "features/profile/presentation/bloc/ProfileBloc.h"
#include "support/DemoVpnServer.h"
#include "support/TestAsync.h"
#include "ui/ActionButton.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "ui/UiTestKit.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace std::chrono_literals;
using vu::accountserver::AccountServer;
using Json = nlohmann::ordered_json;

namespace {

// The subscription pages the client is given in its settings.
const QString kWebCabinet = QStringLiteral("https://cabinet.example.test/subscription");
const QString kSalesBot = QStringLiteral("tg://resolve?domain=example_sales_bot");

using vu::test::AccountApi;
using vu::test::Client;

// --- the client in this process --------------------------------------------------------------------

class RecordingOpener : public vu::UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

QStringList clientLog;
QtMessageHandler previousMessageHandler = nullptr;

void recordClientLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    clientLog.append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}

// The journey's handle on the client in this process (the program's own registry, App and window, see
// e2e/InProcessClient.h) on the home of `home`, with a recording URL opener. Signing in goes through the
// account service, as the sign-in screens do.
struct ProfileClient
{
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    AccountApi &api;
    vu::test::InProcessClient *client = nullptr;

    ProfileClient(AccountApi &accountApi, const QString &home)
        : api(accountApi)
    {
        vu::test::InProcessClient::Options options;
        options.settings = api.clientSettings();
        options.home = home;
        options.urlOpener = opener;
        QVERIFY2(!vu::test::InProcessClient::instance(), "the process's registry is filled once");
        client = &vu::test::InProcessClient::start(options);
        QVERIFY(client->started());
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }

    vu::MainWindow &window() const { return client->window(); }
    vu::App &app() const { return client->app(); }
    vu::Router &router() const { return app().router(); }
    std::shared_ptr<vu::VovorUriService> account() const { return vu::locator().get<vu::VovorUriService>(); }

    void signInWithEmail(const QString &email)
    {
        vu::test::await(account()->requestEmailCode(email));
        vu::test::await(account()->loginWithCode(api.server->emailCode(email)));
    }
    // The login link of the Telegram bot, handled as the deep-link handler does.
    void signInWithTelegram(const QString &telegramId)
    {
        const Json pair = api.server->call("POST", "/_test/bot-login", Json {{"telegramId", telegramId.toStdString()}});
        vu::test::await(account()->loginWithTokens(QString::fromStdString(pair["accessToken"].get<std::string>()),
                                                   QString::fromStdString(pair["refreshToken"].get<std::string>())));
    }

    // Opens the profile straight through the router (the client journey reaches it through the tab bar) and
    // waits until its load has ended.
    vu::ProfileScreen *openProfile()
    {
        router().go(vu::Routes::profile);
        auto *screen = qobject_cast<vu::ProfileScreen *>(router().currentPage());
        if (!screen)
            return nullptr;
        QPointer<vu::ProfileScreen> alive(screen);
        QDeadlineTimer deadline(std::chrono::seconds(20));
        while (alive && !deadline.hasExpired()
               && (!std::dynamic_pointer_cast<vu::ProfileLoaded>(screen->bloc()->state())
                   && !std::dynamic_pointer_cast<vu::ProfileError>(screen->bloc()->state())))
            QTest::qWait(10);
        return alive;
    }

    // A click where a user would click: through the window, at the middle of the widget.
    void click(QWidget *widget)
    {
        QVERIFY(widget);
        QVERIFY(widget->isVisible());
        QTest::mouseClick(window().windowHandle(), Qt::LeftButton, {}, widget->mapTo(&window(), widget->rect().center()));
    }
};

QString shownText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

const auto portAccepts = &vu::test::DemoVpnServer::portAccepts;

} // namespace

class TestProfileWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The window closes while the application still exists.
    void cleanupTestCase() { vu::test::InProcessClient::shutDown(); }

    // The profile as a user meets it, in the client's own window against the substitute account server: the
    // card of each kind of account and the page its button opens, a subscriptions fault that keeps the last
    // known data, and sign-out while connected through the demo tunnel, after which a new start offers sign-in.
    void profileJourneys()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("v2ray")).isEmpty(), "v2ray is missing: run bash scripts/setup.sh");
        QVERIFY2(!portAccepts(10315), "port 10315 is taken: is a client connected on this machine?");
        AccountApi api;
        api.extraSettings = Json {{"webCabinetUrl", kWebCabinet.toStdString()}, {"salesBotUrl", kSalesBot.toStdString()}};
        Client restarted; // the start after sign-out, on the home of the client in this process
        previousMessageHandler = qInstallMessageHandler(recordClientLog);
        struct RestoreHandler
        {
            ~RestoreHandler() { qInstallMessageHandler(previousMessageHandler); }
        } restoreHandler;
        ProfileClient client(api, restarted.home.path());
        // Whatever happens below, no core is left running.
        struct StopCore
        {
            ~StopCore()
            {
                auto engine = vu::locator().get<vu::VpnConnectionService>();
                if (engine->driver().isCoreRunning())
                    vu::test::await(engine->driver().stopV2Ray());
            }
        } stopCore;

        // An active plan: its name, its expiry as DD/MM/YYYY, and "Manage subscription" opening the web cabinet.
        client.signInWithEmail(QStringLiteral("anna@example.com"));
        vu::ProfileScreen *profile = client.openProfile();
        QVERIFY(profile);
        QVERIFY(std::dynamic_pointer_cast<vu::ProfileLoaded>(profile->bloc()->state()));
        vu::SubscriptionCard *card = profile->card();
        QCOMPARE(shownText(card, "AccountLabelText"), QStringLiteral("anna@example.com"));
        QCOMPARE(shownText(card, "PlanName"), QStringLiteral("Classic Pro"));
        QCOMPARE(shownText(card, "ExpiryText"), QStringLiteral("01/01/2031"));
        client.click(card->findChild<vu::ActionButton *>(QStringLiteral("ManageSubscriptionButton")));
        QTRY_COMPARE(client.opener->opened, QStringList {kWebCabinet});

        // In Russian, an expired plan: the purchase button, still the web cabinet for an e-mail session.
        client.app().applyLanguage({QStringLiteral("ru")});
        client.signInWithEmail(QStringLiteral("old@example.com"));
        profile = client.openProfile();
        QVERIFY(profile);
        card = profile->card();
        QCOMPARE(shownText(profile, "ProfileTitle"), QStringLiteral("Профиль"));
        QCOMPARE(shownText(card, "PlanName"), QStringLiteral("Classic"));
        QCOMPARE(shownText(card, "ExpiryText"), QStringLiteral("07/03/2020"));
        QVERIFY(!card->findChild<vu::ActionButton *>(QStringLiteral("ManageSubscriptionButton")));
        auto *purchase = card->findChild<vu::ActionButton *>(QStringLiteral("PurchaseSubscriptionButton"));
        QVERIFY(purchase);
        QCOMPARE(purchase->findChild<QLabel *>()->text(), QStringLiteral("Приобрести подписку"));
        client.click(purchase);
        QTRY_COMPARE(client.opener->opened, QStringList({kWebCabinet, kWebCabinet}));
        client.app().applyLanguage({QStringLiteral("en")});

        // A session from the Telegram bot's login link: the sales bot.
        client.signInWithTelegram(QStringLiteral("555"));
        profile = client.openProfile();
        QVERIFY(profile);
        card = profile->card();
        QCOMPARE(shownText(card, "AccountLabelText"), QStringLiteral("555"));
        QCOMPARE(shownText(card, "PlanName"), QStringLiteral("Classic"));
        QCOMPARE(shownText(card, "ExpiryText"), QStringLiteral("09/05/2032"));
        client.click(card->findChild<vu::ActionButton *>(QStringLiteral("ManageSubscriptionButton")));
        QTRY_COMPARE(client.opener->opened, QStringList({kWebCabinet, kWebCabinet, kSalesBot}));

        // The subscriptions fail: the card keeps the plan last seen, never "Not active", and no dialog opens.
        client.signInWithEmail(QStringLiteral("anna@example.com"));
        QVERIFY(client.openProfile());
        api.admin("/_admin/faults", Json {{"endpoint", "GET /profile/subscriptions"}, {"status", 500}});
        profile = client.openProfile();
        QVERIFY(profile);
        QVERIFY(std::dynamic_pointer_cast<vu::ProfileError>(profile->bloc()->state()));
        card = profile->card();
        QCOMPARE(shownText(card, "PlanName"), QStringLiteral("Classic Pro"));
        QCOMPARE(shownText(card, "ExpiryText"), QStringLiteral("01/01/2031"));
        QVERIFY(card->findChild<vu::ActionButton *>(QStringLiteral("ManageSubscriptionButton")));
        QTest::qWait(100);
        QVERIFY(!client.window().findChild<vu::FloatingErrorDialog *>());
        api.server->call("DELETE", "/_admin/faults");

        // Sign-out while connected through the demo tunnel: the core stops, the proxy is switched off, the
        // stored session goes, and the sign-in choice replaces the profile.
        vu::test::DemoVpnServer vpn;
        QVERIFY(vpn.start());
        auto engine = vu::locator().get<vu::VpnConnectionService>();
        QVERIFY(vu::test::await(engine->connect(vpn.shadowsocksLink(), QStringLiteral("VovorUri"))));
        QTRY_VERIFY_WITH_TIMEOUT(engine->isConnected() && portAccepts(10315), 10000);
        const qint64 core = engine->driver().coreProcessId();
        QVERIFY(core > 0 && ::kill(pid_t(core), 0) == 0);
        profile = client.openProfile();
        QVERIFY(profile);
        clientLog.clear();
        client.click(profile->exitAccountButton());
        QTRY_COMPARE(client.router().stackLocations(), QStringList {vu::Routes::login});
        QTRY_VERIFY(::kill(pid_t(core), 0) != 0);
        QTRY_VERIFY(!portAccepts(10315));
        QVERIFY(!engine->isConnected());
        QTRY_VERIFY(!clientLog.filter(QStringLiteral("nothing to switch off")).isEmpty());
        QVERIFY(!client.account()->authorisationDataStorage()->getAuthorisationData());
        QFile preferences(restarted.path(QStringLiteral("data/VovorUri/preferences.json")));
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        QVERIFY(!preferences.readAll().contains("auth_data"));

        // A new start of the client on this home: the plain start screen, offering sign-in.
        restarted.start(api.clientSettings());
        QTRY_VERIFY_WITH_TIMEOUT(restarted.said(QStringLiteral("Start screen: Unauthorized")), 20000);
        QVERIFY(!restarted.output.contains(QLatin1String("Start screen (forced)")));
    }
};

QTEST_MAIN(TestProfileWindow)
#include "tst_profile_window.moc"
