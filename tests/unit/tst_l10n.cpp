#include <QFile>
#include <QTest>

#include "core/errors/AppException.h"
#include "core/l10n/AppLocalizations.h"

using namespace vu;

namespace {

struct Row
{
    QString key, english, russian;
};

QList<Row> dictionaryFixture()
{
    QFile file(QStringLiteral(VOVORURI_TEST_FIXTURES "/l10n_dictionary.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("dictionary fixture missing");
    QList<Row> rows;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList cells = QString::fromUtf8(line).split(QLatin1Char('\t'));
        rows.append({cells.value(0), cells.value(1), cells.value(2)});
    }
    return rows;
}

} // namespace

class TestL10n : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { AppLocalizations::setCurrent(nullptr); }

    void dictionaryMatchesEveryKeyInOrder()
    {
        const auto rows = dictionaryFixture();
        QCOMPARE(rows.size(), 80);
        QCOMPARE(kL10nKeyCount, 80);
        const AppLocalizationsEn en;
        const AppLocalizationsRu ru;
        for (int i = 0; i < rows.size(); ++i) {
            const auto key = allL10nKeys().at(i);
            QCOMPARE(keyName(key), rows[i].key);
            QCOMPARE(keyTextForm(key), QStringLiteral("L10nEKeys.") + rows[i].key);
            QCOMPARE(keyFromName(rows[i].key), std::optional<L10nEKeys>(key));
            QCOMPARE(en.text(key), rows[i].english);
            QCOMPARE(ru.text(key), rows[i].russian);
            QCOMPARE(vu::tr(rows[i].key, en), rows[i].english);
            QCOMPARE(vu::tr(rows[i].key, ru), rows[i].russian);
        }
    }

    void textsThatAreEasyToGetWrong()
    {
        const AppLocalizationsEn en;
        const AppLocalizationsRu ru;
        QVERIFY(en.text(L10nEKeys::pleaseEnterAKey).endsWith(QLatin1String("....")));
        QVERIFY(ru.text(L10nEKeys::pleaseEnterAKey).endsWith(QLatin1String("...")));
        QVERIFY(!ru.text(L10nEKeys::pleaseEnterAKey).endsWith(QLatin1String("....")));
        QVERIFY(en.text(L10nEKeys::vpnEmptyBodyText).contains(QLatin1String("box  below")));
        QVERIFY(en.text(L10nEKeys::informationBodyText).contains(QLatin1String("Russia.  The")));
        QCOMPARE(ru.text(L10nEKeys::vpn), QStringLiteral("VPN"));
        QCOMPARE(ru.text(L10nEKeys::vovorUriConnected), QStringLiteral("VovorUri"));
        QCOMPARE(en.text(L10nEKeys::noInternetConnectionError), en.text(L10nEKeys::noInternetConnectionTitleFirstScreen));
        QVERIFY(ru.text(L10nEKeys::noInternetConnectionError) != ru.text(L10nEKeys::noInternetConnectionTitleFirstScreen));
        QCOMPARE(en.localeName(), QStringLiteral("en"));
        QCOMPARE(ru.localeName(), QStringLiteral("ru"));
    }

    void lookupPassesOtherTextsThrough_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::newRow("key") << "vpnError" << "VPN connection error" << "Ошибка подключения к ВПН";
        QTest::newRow("display text, not the key vpn") << "VPN" << "VPN" << "VPN";
        QTest::newRow("display text, not regionTitle") << "Region" << "Region" << "Region";
        QTest::newRow("wrong case") << "VpnError" << "VpnError" << "VpnError";
        QTest::newRow("text form is not a name") << "L10nEKeys.vpnError" << "L10nEKeys.vpnError" << "L10nEKeys.vpnError";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("ready text") << "Нидерланды" << "Нидерланды" << "Нидерланды";
    }

    void lookupPassesOtherTextsThrough()
    {
        QFETCH(QString, text);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en")));
        QCOMPARE(vu::tr(text), english);
        QCOMPARE(translate(L10nEKeys::close, AppLocalizations::of()), QStringLiteral("Close"));
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("ru")));
        QCOMPARE(vu::tr(text), russian);
        QCOMPARE(translate(L10nEKeys::close, AppLocalizations::of()), QStringLiteral("Закрыть"));
    }

    void lookupOfAKeyOutsideTheApplicationFails()
    {
        QVERIFY(!AppLocalizations::hasCurrent());
        QVERIFY_THROWS_EXCEPTION(AppException, vu::tr(QStringLiteral("vpnError")));
        QCOMPARE(vu::tr(QStringLiteral("plain text")), QStringLiteral("plain text"));
    }

    void languageChoice_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("language");
        QTest::newRow("German then English") << QStringList {"de-DE", "en-US"} << "en";
        QTest::newRow("German only") << QStringList {"de-DE"} << "ru";
        QTest::newRow("nothing") << QStringList {} << "ru";
        QTest::newRow("English first") << QStringList {"en-GB", "ru-RU"} << "en";
        QTest::newRow("Russian first") << QStringList {"ru", "en"} << "ru";
        QTest::newRow("underscore and script parts") << QStringList {"fr_FR", "EN_us.UTF-8"} << "en";
        QTest::newRow("Cyrillic script tag") << QStringList {"uk-UA", "ru-Cyrl-RU"} << "ru";
    }

    void languageChoice()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, language);
        QCOMPARE(resolveLanguage(preferred), language);
        QCOMPARE(lookupAppLocalizations(resolveLanguage(preferred))->localeName(), language);
        QCOMPARE(supportedLanguages(), QStringList({"ru", "en"}));
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
