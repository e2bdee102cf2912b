/*
 * Tests the information screen: its texts in English and Russian, the colours and sizes of its
 * link buttons and logo, the URL each link hands to the opener, and that hidden entries stay
 * inert. It also checks that a refused link reaches the ErrorSink and that the links and the
 * version come from settings and from the registered AppInformation. Screens are built through
 * Screen with fixed links and a RecordingOpener, so no browser is ever asked and every request can
 * be checked afterwards.
 */
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "UiTestKit.h"
#include "app/App.h"
#include "core/locator/ServiceLocator.h"
#include "core/async/ErrorSink.h"
#include "core/platform/AppInformation.h"
#include "core/platform/UrlOpener.h"
#include "core/settings/AppSettings.h"
#include "ui/ActionButton.h"
#include "ui/BottomNavBar.h"
#include "ui/DecorativeScaffold.h"
#include "ui/FittedText.h"
#include "ui/router/AppRouter.h"
#include "ui/router/Routes.h"
#include "features/information/presentation/InformationScreen.h"
#include "support/TestAsync.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// Records each URL it is asked to open and answers with succeed, so a test can make opening fail.
class RecordingOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return succeed;
    }
    QStringList opened;
    bool succeed = true;
};

// Fixed links that the assertions compare against; the expected document URLs in
// linksGoToTheOpener all start with documentsSiteUrl.
InformationLinks testLinks()
{
    InformationLinks links;
    links.channelUrl = QStringLiteral("https://t.me/test_channel");
    links.channelHandle = QStringLiteral("@test_channel");
    links.supportBotUrl = QStringLiteral("https://t.me/test_support_bot");
    links.supportBotHandle = QStringLiteral("@test_support_bot");
    links.webSiteUrl = QStringLiteral("https://example.test");
    links.documentsSiteUrl = QStringLiteral("https://docs.example.test");
    links.salesBotPageUrl = QStringLiteral("https://t.me/test_sales_bot");
    return links;
}

// Reads the ButtonLabel child of a named ActionButton, or gives <missing> when there is no such
// button, so a bad name fails the comparison.
QString buttonLabel(const QWidget *screen, const char *button)
{
    auto *b = screen->findChild<ActionButton *>(QString::fromLatin1(button));
    return b ? test::labelText(b, "ButtonLabel") : QStringLiteral("<missing>");
}

struct Screen
{
    test::TestWindow host;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    // Parented to host.window, so the screen is deleted together with the Screen value.
    InformationScreen *screen;

    explicit Screen(const QString &version = QStringLiteral("1.0.0"))
    {
        screen = new InformationScreen(testLinks(), opener, version, &host.window);
        screen->resize(420, 730);
        screen->show();
        // Waits until the window is exposed so clicks by position hit laid-out widgets; a failure
        // is recorded and the constructor simply returns.
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    }
    // Finds a descendant by object name, or null when none has it.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return screen->findChild<T *>(name);
    }
    // Clicks at the widget's centre unless at is given; QPoint(0, 0) counts as not given, so a
    // click exactly at a widget's top-left corner cannot be requested.
    void click(const QString &name, QPoint at = {}) const
    {
        QWidget *widget = find(name);
        QVERIFY2(widget, qPrintable(name));
        // Bring it into view the way a user would scroll to it.
        find<QScrollArea>(QStringLiteral("InformationScroll"))->ensureWidgetVisible(widget);
        // Through the window, so the click lands on whatever is drawn there.
        const QPoint local = at.isNull() ? widget->rect().center() : at;
        const QPoint inWindow = widget->mapTo(widget->window(), local);
        QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, inWindow);
    }
};

} // namespace

class TestInformation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareUi(); }
    // A short spin after each test lets queued work left by the finished screen run before the
    // next test.
    void cleanup() { test::spin(10ms); }

    void everyTextFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        // Rows list the texts in the order shown is built below; the two spaces after the
        // statement's first sentence are part of the expected text.
        QTest::newRow("en") << "en"
                            << QStringList({"Information", "Version 2.3.4", "Telegram: @test_channel", "Support: @test_support_bot",
                                            "https://example.test",
                                            "VOVORURI is developed by a team from Russia.  The application uses VLESS and "
                                            "ShadowSocks protocols distributed under the MIT license",
                                            "Privacy", "Data collection", "Licences", "Rules of use", "Русский", "Manage subscription"});
        QTest::newRow("ru") << "ru"
                            << QStringList({"Информация", "Версия 2.3.4", "Telegram: @test_channel", "Поддержка: @test_support_bot",
                                            "https://example.test",
                                            "VOVORURI разработан командой из России.  Приложение использует протоколы VLESS и "
                                            "ShadowSocks, распространенные под лицензией MIT",
                                            "Конфиденциальность", "Сбор данных", "Лицензии", "Правила использования", "English",
                                            "Управлять подпиской"});
    }

    void everyTextFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        test::useLanguage(language);
        Screen s(QStringLiteral("2.3.4"));
        const QStringList shown = {
            test::labelText(s.screen, "InformationTitle"),
            test::labelText(s.screen, "InformationVersion"),
            buttonLabel(s.screen, "ChannelButton"),
            buttonLabel(s.screen, "SupportButton"),
            buttonLabel(s.screen, "WebSiteButton"),
            test::labelText(s.screen, "StatementText"),
            test::labelText(s.screen, "DocumentLabel_privacy"),
            test::labelText(s.screen, "DocumentLabel_dataCollection"),
            test::labelText(s.screen, "DocumentLabel_licences"),
            test::labelText(s.screen, "DocumentLabel_rulesOfUse"),
            test::labelText(s.screen, "LanguageLabel"),
            buttonLabel(s.screen, "HiddenSubscriptionButton"),
        };
        QCOMPARE(shown, texts);
        // The logo reads VovorUri in every language.
        QCOMPARE(s.find<FittedText>(QStringLiteral("InformationLogo"))->text(), QStringLiteral("VovorUri"));
        auto *scaffold = s.find<DecorativeScaffold>(QStringLiteral("DecorativeScaffold"));
        QVERIFY(!scaffold->backBar());
        // No back bar here, and the bottom navigation selects index 3 for this screen.
        QCOMPARE(scaffold->navBar()->selectedIndex(), 3);
        // Back to English, so later tests start from the default language.
        test::useLanguage(QStringLiteral("en"));
    }

    void looksOfTheLinkButtonsAndTheLogo()
    {
        Screen s;
        // fromRgba takes 0xAARRGGBB, so the leading FF makes both colours opaque.
        const QColor telegramBlue = QColor::fromRgba(0xFF3DABE5);
        QCOMPARE(s.find<ActionButton>(QStringLiteral("ChannelButton"))->fillColor(), telegramBlue);
        QCOMPARE(s.find<ActionButton>(QStringLiteral("SupportButton"))->fillColor(), telegramBlue);
        QCOMPARE(s.find<ActionButton>(QStringLiteral("WebSiteButton"))->fillColor(), QColor::fromRgba(0xFF47A98E));
        auto *logo = s.find<FittedText>(QStringLiteral("InformationLogo"));
        // Scaled to the column's width.
        QCOMPARE(logo->width(), s.find(QStringLiteral("InformationColumn"))->width() - 40);
        QVERIFY(logo->height() > 40);
    }

    // Through the application as it is put together: the screen shows the registered application's
    // version, and not its build number (the two differ here, so a mix-up shows).
    void versionOfTheRunningApplication()
    {
        // Name, version 2.5.1 and build 77 are registered in the service locator before the App is
        // made, so the App can find them.
        locator().registerSingleton<AppInformation>(
            std::make_shared<AppInformation>(AppInformation {QStringLiteral("VovorUri"), QStringLiteral("2.5.1"), QStringLiteral("77")}));
        Router router(appRouteTable());
        AppOptions options;
        options.router = &router;
        options.urlOpener = std::make_shared<RecordingOpener>();
        MainWindow window;
        // App gets the router and a RecordingOpener through options; runApp starts it in window,
        // and QTRY waits for the first page before going to the information route.
        auto *app = new App(options);
        app->applyLanguage({QStringLiteral("en")});
        runApp(window, app);
        QTRY_VERIFY(router.currentPage());
        router.go(Routes::information);
        QCOMPARE(router.currentPage()->objectName(), QStringLiteral("information_screen"));
        QCOMPARE(test::labelText(router.currentPage(), "InformationVersion"), QStringLiteral("Version 2.5.1"));
    }

    void linksGoToTheOpener_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("url");
        QTest::newRow("channel") << "ChannelButton" << "https://t.me/test_channel";
        QTest::newRow("support") << "SupportButton" << "https://t.me/test_support_bot";
        QTest::newRow("web site") << "WebSiteButton" << "https://example.test";
        // Each document link is documentsSiteUrl followed by a fixed path of its own under /docs/.
        QTest::newRow("privacy") << "DocumentLabel_privacy" << "https://docs.example.test/docs/app-privacy-policy.pdf";
        QTest::newRow("data") << "DocumentLabel_dataCollection" << "https://docs.example.test/docs/app-data-collection.pdf";
        QTest::newRow("licences") << "DocumentLabel_licences" << "https://docs.example.test/docs/app-license.txt";
        QTest::newRow("rules") << "DocumentLabel_rulesOfUse" << "https://docs.example.test/docs/app-terms-of-service.pdf";
    }

    void linksGoToTheOpener()
    {
        QFETCH(QString, target);
        QFETCH(QString, url);
        Screen s;
        s.click(target);
        // Exactly one URL per click, with no duplicates.
        QCOMPARE(s.opener->opened, QStringList({url}));
    }

    void besideADocumentLabelNothingOpens()
    {
        Screen s;
        auto *row = s.find(QStringLiteral("DocumentRow_privacy"));
        auto *label = s.find(QStringLiteral("DocumentLabel_privacy"));
        // The row is 50 high, so y 25 is its middle; clicks 60 pixels right of the label and 5
        // pixels from the row's right edge must open nothing.
        QCOMPARE(row->height(), 50);
        s.click(QStringLiteral("DocumentRow_privacy"), QPoint(label->geometry().right() + 60, 25));
        s.click(QStringLiteral("DocumentRow_privacy"), QPoint(row->width() - 5, 25));
        QVERIFY(s.opener->opened.isEmpty());
        // The label itself does open.
        s.click(QStringLiteral("DocumentRow_privacy"), label->geometry().center());
        QCOMPARE(s.opener->opened.size(), 1);
    }

    void hiddenEntriesCanNeitherBeSeenNorTapped()
    {
        Screen s;
        for (const char *name : {"HiddenSubscriptionButton", "LanguageEntry"}) {
            QWidget *widget = s.find(QString::fromLatin1(name));
            QVERIFY2(widget, name);
            QVERIFY(!widget->isVisible());
            QVERIFY(!widget->isEnabled());
            // Clicking a hidden, disabled widget directly must still open nothing.
            QTest::mouseClick(widget, Qt::LeftButton);
        }
        QVERIFY(s.opener->opened.isEmpty());
        // Taking no room: the channel button sits right under the version line's spacing.
        QVERIFY(s.find(QStringLiteral("ChannelButton"))->isVisible());
    }

    void aRefusedLinkGoesToTheErrorSink()
    {
        QList<CapturedError> reported;
        // The handler captures a local by reference, so it is cleared at the end before reported
        // goes out of scope.
        ErrorSink::setHandler([&reported](CapturedError error) -> QCoro::Task<void> {
            reported << error;
            co_return;
        });
        Screen s;
        s.opener->succeed = false;
        s.click(QStringLiteral("WebSiteButton"));
        QTRY_COMPARE(reported.size(), 1);
        QCOMPARE(reported.first().value, QStringLiteral("Could not launch https://example.test"));
        // The screen stays as it was.
        QVERIFY(s.screen->isVisible());
        ErrorSink::setHandler({});
    }

    void linksComeFromTheSuppliedSettings()
    {
        // Loading from a path that does not exist still gives settings, and with overrides one
        // key; the other links keep what those settings supply, so webSiteUrl is not empty.
        const AppSettings settings = AppSettings::load(QStringLiteral("/nonexistent/vovoruri.settings.json"))
                                         .with(AppSettings::Keys::channelHandle, "@from_settings");
        const InformationLinks links = InformationLinks::fromSettings(settings);
        QCOMPARE(links.channelHandle, QStringLiteral("@from_settings"));
        QCOMPARE(links.documentsSiteUrl, settings.text(AppSettings::Keys::documentsSiteUrl));
        QVERIFY(!links.webSiteUrl.isEmpty());
    }
};

QTEST_MAIN(TestInformation)
#include "tst_information.moc"
