// The region screen: texts in both languages, which choices are marked in each state, taps, the error dialog,
// and the region emoji drawn as pictures from the bundled set.

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "UiTestKit.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "features/region/domain/usecases/GetLastSelectedCountryIdUsecase.h"
#include "features/region/domain/usecases/LoadAvailableRegionsUsecase.h"
#include "features/region/domain/usecases/SelectRegionUsecase.h"
#include "features/region/domain/usecases/SelectVpnProtocolUsecase.h"
#include "features/region/presentation/RegionScreen.h"
#include "features/region/presentation/bloc/RegionScreenBloc.h"
#include "support/TestAsync.h"
#include "ui/BottomNavBar.h"
#include "ui/DecorativeScaffold.h"
#include "ui/EmojiIcon.h"
#include "ui/FloatingErrorDialog.h"

using namespace vu;
using namespace std::chrono_literals;

namespace {

// The real container over real use cases; the test may also set its state.
class ScriptedRegionBloc : public RegionScreenBloc
{
public:
    using RegionScreenBloc::RegionScreenBloc;
    using Bloc<RegionScreenEvent, RegionScreenState>::emitState;
};

// Four regions in the order opensOnWhatIsKnown expects them listed: nl, de, fi, xx.
const QList<RegionEntity> kCatalogue {
    {QStringLiteral("nl"), QStringLiteral("Netherlands"), QStringLiteral("🇳🇱")},
    {QStringLiteral("de"), QStringLiteral("Germany"), QStringLiteral("🇩🇪")},
    {QStringLiteral("fi"), QStringLiteral("Finland"), QStringLiteral("🇫🇮")},
    // A name that is a message key, and an emoji the bundled set has no picture for.
    {QStringLiteral("xx"), QStringLiteral("fastestServer"), QStringLiteral("★")},
};

// How many pixels of `image` have a clear colour (not white, black or a grey).
int colouredPixels(const QImage &image)
{
    // A pixel counts when it is mostly opaque (alpha above 128) and strongly saturated (above 100
    // on 0–255), so white, black and greys are left out.
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && pixel.hsvSaturation() > 100)
                ++coloured;
        }
    }
    return coloured;
}

// Counts near-white pixels: opaque, brightness above 230 and saturation below 30.
int lightPixels(const QImage &image)
{
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && pixel.value() > 230 && pixel.hsvSaturation() < 30)
                ++light;
        }
    }
    return light;
}

// Counts dark pixels: opaque with brightness below 100, whatever their hue.
int darkPixels(const QImage &image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && pixel.value() < 100)
                ++dark;
        }
    }
    return dark;
}

} // namespace

class TestRegionScreen : public QObject
{
    Q_OBJECT

private:
    // Holds the preferences file and the data protection store; all tests share it.
    QTemporaryDir _dir;
    std::shared_ptr<JsonPreferencesStore> _preferences;
    std::shared_ptr<VovorUriService> _account;
    // A new window for each show; cleanup deletes it, which takes the screen with it.
    std::unique_ptr<test::TestWindow> _host;
    // Guarded pointers read null once their objects are deleted with the window.
    QPointer<RegionScreen> _screen;
    QPointer<ScriptedRegionBloc> _bloc;

    // Builds the real use cases over the shared account service, then a bloc and a screen in a new
    // window of fixed size.
    void show()
    {
        RegionScreenBloc::Dependencies dependencies;
        dependencies.loadAvailableRegions = std::make_shared<LoadAvailableRegionsUsecase>(_account);
        // isRunning always says no and stop succeeds at once, so selecting a region never waits on
        // a running tunnel.
        SelectRegionUsecase::Tunnel noTunnel;
        noTunnel.isRunning = [] { return false; };
        noTunnel.stop = []() -> QCoro::Task<bool> { co_return true; };
        dependencies.selectRegion = std::make_shared<SelectRegionUsecase>(_account, noTunnel);
        dependencies.selectVpnProtocol = std::make_shared<SelectVpnProtocolUsecase>(_account);
        dependencies.getLastSelectedCountryId = std::make_shared<GetLastSelectedCountryIdUsecase>(_account);
        _host = std::make_unique<test::TestWindow>();
        _bloc = new ScriptedRegionBloc(dependencies);
        _screen = new RegionScreen(_bloc, false, &_host->window);
        _screen->resize(420, 730);
        _screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(&_host->window));
    }
    RegionScreenContent *content() const { return _screen->content(); }
    // Joins the marked choices: "fastest" first, then region ids in button order, taken from the
    // object name after the prefix. "RegionButton_de" gives "de"; fastest and nl marked give
    // "fastest,nl"; nothing marked gives "".
    QString marks() const
    {
        QStringList marked;
        if (content()->fastestButton()->buttonState() == RegionButtonState::selected)
            marked << QStringLiteral("fastest");
        for (RegionButton *button : content()->regionButtons()) {
            if (button->buttonState() == RegionButtonState::selected)
                marked << button->objectName().mid(int(qstrlen("RegionButton_")));
        }
        return marked.join(QLatin1Char(','));
    }
    // Searched from the top-level window, so dialogs placed outside the screen are also found.
    QList<FloatingErrorDialog *> dialogs() const { return _host->window.window()->findChildren<FloatingErrorDialog *>(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        test::prepareUi();
    }

    // Each test gets a fresh preferences file: removing it drops any choice a previous test
    // stored, and the load is awaited before the services use it.
    void init()
    {
        test::useLanguage(QStringLiteral("en"));
        const QString path = _dir.filePath(QStringLiteral("preferences.json"));
        QFile::remove(path);
        _preferences = std::make_shared<JsonPreferencesStore>(path);
        test::await(_preferences->load());
        auto selection = std::make_shared<CachedSelectionDataStorageService>(_preferences);
        _account = std::make_shared<VovorUriService>(
            std::make_shared<AuthorisationDataStorageService>(_preferences, createDataProtection(_dir.path())), selection,
            QStringLiteral("http://127.0.0.1:9"));
        // The same four regions are added for every protocol, so switching protocol keeps the
        // list.
        _account->addRegionsToAllProtocols(kCatalogue);
    }

    // Dialogs are closed and events run before the window goes; the account and preferences are
    // released only after the screen that used them is gone.
    void cleanup()
    {
        for (FloatingErrorDialog *dialog : dialogs())
            dialog->closeDialog();
        test::spin(50ms);
        _host.reset();
        test::spin(10ms);
        _account.reset();
        _preferences.reset();
    }

    void textsInBothLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fastest");
        QTest::addColumn<QString>("tab");
        QTest::newRow("en") << "en" << "Region" << "Fastest server" << "Region";
        QTest::newRow("ru") << "ru" << "Регион" << "Самый быстрый" << "Регион";
    }

    void textsInBothLanguages()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, fastest);
        QFETCH(QString, tab);
        // Set before show, so the screen is built in the row's language.
        test::useLanguage(language);
        show();
        QCOMPARE(test::labelText(_screen, "RegionTitle"), title);
        QCOMPARE(content()->fastestButton()->title()->text(), fastest);
        // The heading stays Russian whatever the language.
        QCOMPARE(test::labelText(_screen, "ProtocolHeading"), QStringLiteral("Протокол"));
        QCOMPARE(content()->protocolSelector()->option(VpnProtocol::vless)->text(), QStringLiteral("VLESS"));
        QCOMPARE(content()->protocolSelector()->option(VpnProtocol::shadowsocks)->text(), QStringLiteral("ShadowSocks"));
        QCOMPARE(content()->protocolSelector()->option(VpnProtocol::trojan)->text(), QStringLiteral("Trojan"));
        // Region names pass through translation: a key name shows its text, a plain name stays.
        QCOMPARE(content()->regionButton(QStringLiteral("nl"))->nameLabel()->text(), QStringLiteral("Netherlands"));
        // The xx name is the message key for the fastest choice, so it shows the same text as the
        // fastest button's title in each language.
        QCOMPARE(content()->regionButton(QStringLiteral("xx"))->nameLabel()->text(), fastest);
        auto *scaffold = _screen->findChild<DecorativeScaffold *>();
        // No back bar, and tab 1 is marked and labelled in the row's language.
        QVERIFY(scaffold && !scaffold->backBar());
        QCOMPARE(scaffold->navBar()->selectedIndex(), 1);
        QCOMPARE(scaffold->navBar()->item(1)->label(), tab);
    }

    // The first frame: the held catalogue in order, the stored choice marked, the stored protocol chosen.
    void opensOnWhatIsKnown()
    {
        // Stored before show, so the first frame reads them.
        test::await(_account->setSelectedProtocol(VpnProtocol::trojan));
        test::await(_account->setLastSellectedCountryId(QStringLiteral("fi")));
        show();
        QStringList rows;
        for (RegionButton *button : content()->regionButtons())
            rows << button->objectName();
        // Buttons follow the catalogue order, the message-key entry included.
        QCOMPARE(rows, QStringList({"RegionButton_nl", "RegionButton_de", "RegionButton_fi", "RegionButton_xx"}));
        // Only the stored region is marked, not the fastest choice.
        QCOMPARE(marks(), QStringLiteral("fi"));
        // The selector shows the stored protocol.
        QCOMPARE(content()->protocolSelector()->protocol(), VpnProtocol::trojan);
    }

    // Expected marks use marks() order: fastest first, then regions in catalogue order.
    void marksFollowTheState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("marked");
        QTest::newRow("selected") << "selected de" << "de";
        QTest::newRow("selected fastest") << "selected fastest" << "fastest";
        // While a choice is being stored, the old and the new region are both marked.
        QTest::newRow("being stored: old and new") << "selecting fi over de" << "de,fi";
        QTest::newRow("being stored over fastest") << "selecting nl over fastest" << "fastest,nl";
        // An error marks nothing, though it keeps the list and protocol.
        QTest::newRow("error: nothing") << "error" << "";
    }

    void marksFollowTheState()
    {
        QFETCH(QString, state);
        QFETCH(QString, marked);
        show();
        // Used both as the "selected de" state and as the state the error follows.
        auto selected = std::make_shared<RegionSelectedState>(QStringLiteral("de"), kCatalogue, QStringLiteral("de"),
                                                              VpnProtocol::shadowsocks);
        if (state == QLatin1String("selected de"))
            _bloc->emitState(selected);
        else if (state == QLatin1String("selected fastest"))
            _bloc->emitState(std::make_shared<RegionSelectedState>(fastestRegionId(), kCatalogue, fastestRegionId(),
                                                                   VpnProtocol::shadowsocks));
        else if (state == QLatin1String("selecting fi over de"))
            _bloc->emitState(std::make_shared<RegionSellectingState>(QStringLiteral("fi"), kCatalogue, QStringLiteral("de"),
                                                                     VpnProtocol::shadowsocks));
        else if (state == QLatin1String("selecting nl over fastest"))
            _bloc->emitState(std::make_shared<RegionSellectingState>(QStringLiteral("nl"), kCatalogue, fastestRegionId(),
                                                                     VpnProtocol::shadowsocks));
        else
            _bloc->emitState(RegionLoadingErrorState::after(QStringLiteral("broken"), selected));
        QCOMPARE(marks(), marked);
        // The list and the protocol stay those of the state, also in an error.
        QCOMPARE(content()->regionButtons().size(), kCatalogue.size());
        QCOMPARE(content()->protocolSelector()->protocol(), VpnProtocol::shadowsocks);
        // Marked: green with white text; not marked: white with black text (as drawn).
        for (RegionButton *button : content()->regionButtons()) {
            const bool on = button->buttonState() == RegionButtonState::selected;
            const QImage drawn = button->grab().toImage();
            // Sampled 3 px inside the right edge at mid height, where the button's own fill shows.
            QCOMPARE(drawn.pixelColor(button->width() - 3, button->height() / 2), on ? QColor(0x55, 0xAB, 0x8F) : QColor(Qt::white));
            // The label's geometry is relative to its parent, so it is shifted by the parent's
            // position to land in the button's image.
            const QRect name = button->nameLabel()->geometry().translated(button->nameLabel()->parentWidget()->pos());
            const QImage nameArea = drawn.copy(name);
            // Marked: more than 10 light pixels and none dark; unmarked: more than 10 dark pixels.
            if (on)
                QVERIFY2(lightPixels(nameArea) > 10 && darkPixels(nameArea) == 0, qPrintable(button->objectName()));
            else
                QVERIFY2(darkPixels(nameArea) > 10, qPrintable(button->objectName()));
        }
        const QImage fastest = content()->fastestButton()->grab().toImage();
        // The title's geometry is used directly to crop the fastest button's image.
        const QImage title = fastest.copy(content()->fastestButton()->title()->geometry());
        if (marked.contains(QLatin1String("fastest")))
            QVERIFY(lightPixels(title) > 10 && darkPixels(title) == 0);
        else
            QVERIFY(darkPixels(title) > 10);
    }

    // Taps: a region stores it and marks it; the marked region ignores taps; every protocol tap is stored,
    // the marked one included.
    void tapsSendTheirEvents()
    {
        show();
        // Fresh preferences hold no stored region, so the fastest choice starts marked.
        QCOMPARE(marks(), QStringLiteral("fastest"));
        QTest::mouseClick(content()->regionButton(QStringLiteral("de")), Qt::LeftButton);
        // describeRegionState gives a compact text of the state: region, protocol and the ids of
        // the list.
        QTRY_COMPARE(describeRegionState(_bloc->state()), QStringLiteral("Selected de | VLESS | [nl,de,fi,xx]"));
        QCOMPARE(marks(), QStringLiteral("de"));

        // Tapping the marked region must leave the very same state object, compared by pointer
        // after 50 ms.
        const auto before = _bloc->state();
        QTest::mouseClick(content()->regionButton(QStringLiteral("de")), Qt::LeftButton);
        test::spin(50ms);
        QCOMPARE(_bloc->state(), before);

        QTest::mouseClick(content()->fastestButton(), Qt::LeftButton);
        QTRY_COMPARE(marks(), QStringLiteral("fastest"));

        // No protocol is stored yet; the VLESS tap stores it even though VLESS is already chosen.
        QVERIFY(!_preferences->containsKey(QStringLiteral("selected_vpn_protocol")));
        QTest::mouseClick(content()->protocolSelector()->option(VpnProtocol::vless), Qt::LeftButton);
        QTRY_COMPARE(_preferences->getString(QStringLiteral("selected_vpn_protocol")), std::optional<QString>(QStringLiteral("VLESS")));
        QTest::mouseClick(content()->protocolSelector()->option(VpnProtocol::trojan), Qt::LeftButton);
        QTRY_COMPARE(content()->protocolSelector()->protocol(), VpnProtocol::trojan);
        // The last tap replaced the stored value with the trojan name.
        QCOMPARE(_preferences->getString(QStringLiteral("selected_vpn_protocol")), std::optional<QString>(QStringLiteral("Trojan")));
    }

    void errorShowsTheDialogOnce_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        // A message that is a key is translated with the dialog title; a ready text is shown as
        // given.
        QTest::newRow("key, en") << "en" << "vpnSubscriptionNotExistsError" << "Authorization Error"
                                 << "Unfortunately, there are no active subscriptions on this account";
        QTest::newRow("key, ru") << "ru" << "vpnSubscriptionNotExistsError" << "Ошибка авторизации"
                                 << "К сожалению, на этом аккаунте отсутствуют активные подписки";
        QTest::newRow("ready text") << "en" << "Exception: Failed to fetch available countries" << "Authorization Error"
                                    << "Exception: Failed to fetch available countries";
    }

    void errorShowsTheDialogOnce()
    {
        QFETCH(QString, language);
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        test::useLanguage(language);
        show();
        auto selected = std::make_shared<RegionSelectedState>(QStringLiteral("de"), kCatalogue, QStringLiteral("de"),
                                                              VpnProtocol::vless);
        _bloc->emitState(selected);
        // A plain selected state opens no dialog.
        QCOMPARE(dialogs().size(), 0);
        _bloc->emitState(RegionLoadingErrorState::after(message, selected));
        // Polled, then title and message are compared with the row.
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().first()->title(), title);
        QCOMPARE(dialogs().first()->message(), shown);
        // Later states redraw the screen without opening another dialog.
        _bloc->emitState(std::make_shared<RegionSelectedState>(QStringLiteral("nl"), kCatalogue, QStringLiteral("nl"),
                                                               VpnProtocol::vless));
        // Time for a possible second dialog to appear before the count is checked.
        test::spin(50ms);
        QCOMPARE(dialogs().size(), 1);
    }

    // Flags are pictures from the bundled set (the machine's fonts draw none); an emoji without a picture is
    // drawn as text.
    void flagsAreDrawnAsPictures()
    {
        // An emoji with a bundled picture maps to a resource path; unknown emoji, plain text and
        // an empty string map to an empty string.
        QCOMPARE(emojiPicturePath(QStringLiteral("🇳🇱")), QStringLiteral(":/assets/emoji/1f1f3-1f1f1.svg"));
        QCOMPARE(emojiPicturePath(QStringLiteral("🚀")), QStringLiteral(":/assets/emoji/1f680.svg"));
        QCOMPARE(emojiPicturePath(QStringLiteral("★")), QString());
        QCOMPARE(emojiPicturePath(QStringLiteral("-_-")), QString());
        QCOMPARE(emojiPicturePath(QString()), QString());

        show();
        EmojiIcon *flag = content()->regionButton(QStringLiteral("nl"))->emojiIcon();
        QVERIFY(flag->hasPicture());
        // The picture is drawn at 24×24.
        QCOMPARE(flag->size(), QSize(24, 24));
        const QImage drawnFlag = flag->grab().toImage();
        // More than a quarter of the 576 pixels, so over 144, must be coloured.
        QVERIFY2(colouredPixels(drawnFlag) > 24 * 24 / 4, "the flag is not drawn in colour");

        EmojiIcon *star = content()->regionButton(QStringLiteral("xx"))->emojiIcon();
        QVERIFY(!star->hasPicture());
        const QImage drawnStar = star->grab().toImage();
        // The text fallback is drawn dark, with no coloured pixels.
        QVERIFY2(darkPixels(drawnStar) > 10, "the text fallback drew nothing");
        QCOMPARE(colouredPixels(drawnStar), 0);

        // The same drawing in any widget: the rocket of the fastest choice.
        EmojiIcon rocket(ConnectedRegionEntity::fastest().emoji, 48);
        QVERIFY(rocket.hasPicture());
        // More than an eighth of the 2304 pixels, so over 288, must be coloured.
        QVERIFY(colouredPixels(rocket.grab().toImage()) > 48 * 48 / 8);
    }
};

QTEST_MAIN(TestRegionScreen)
#include "tst_region_screen.moc"
