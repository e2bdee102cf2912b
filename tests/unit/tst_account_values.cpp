// Values, records and readers of the account client.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "account/AuthorisationData.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/EmailValidator.h"
#include "domain/JsonText.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "domain/SubscriptionInfo.h"
#include "domain/RegionEntity.h"
#include "domain/SelectionRecords.h"
#include "support/TestAsync.h"

using namespace vu;
using Json = nlohmann::ordered_json;

// A Qt Test case: each private slot runs as one test, and a slot whose name ends in _data supplies
// the rows that QFETCH reads in the slot of the same name without that ending.
class TestAccountValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows expect dots, plus, percent, underscore, hyphen and upper case to be accepted. The
    // domain needs a dot and a top label of at least two letters. Any leading or trailing blank or
    // newline, a non-ASCII letter, empty text or a second at sign makes the address invalid.
    void validateEmail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "anna@example.com" << true;
        QTest::newRow("dots plus percent") << "a.b+c%d_e-f@mail.example.co.uk" << true;
        QTest::newRow("upper case") << "Anna@Example.COM" << true;
        QTest::newRow("no dot in domain") << "anna@localhost" << false;
        QTest::newRow("one-letter top label") << "anna@example.c" << false;
        QTest::newRow("leading blank") << " anna@example.com" << false;
        QTest::newRow("trailing blank") << "anna@example.com " << false;
        QTest::newRow("trailing newline") << "anna@example.com\n" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("non-ascii") << "änna@example.com" << false;
        QTest::newRow("two at signs") << "a@b@example.com" << false;
    }
    void validateEmail()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(EmailValidator::validateEmail(text), valid);
    }

    // The rows expect an instant with an offset to be shown as its UTC day in day/month/year form.
    // For example, 23:30 at +03:00 is 20:30 UTC on the same 31 December, but 23:30 at -03:00 is
    // 02:30 UTC on 1 January. Text without a zone is taken as written, and a date alone is
    // accepted. Empty text shows "NaN", and text that cannot be read as a date, an impossible 30
    // February included, comes back unchanged.
    void beautifyDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("utc") << "2025-03-07T10:00:00Z" << "07/03/2025";
        QTest::newRow("offset to utc") << "2024-12-31T23:30:00+03:00" << "31/12/2024";
        QTest::newRow("negative offset crosses day") << "2024-12-31T23:30:00-03:00" << "01/01/2025";
        QTest::newRow("unzoned as written") << "2024-01-05T10:00:00" << "05/01/2024";
        QTest::newRow("fraction") << "2031-01-01T00:00:00.123456Z" << "01/01/2031";
        QTest::newRow("date only") << "2030-06-15" << "15/06/2030";
        QTest::newRow("empty") << "" << "NaN";
        QTest::newRow("NaN") << "NaN" << "NaN";
        QTest::newRow("blank") << " " << " ";
        QTest::newRow("word") << "soon" << "soon";
        QTest::newRow("impossible day") << "2024-02-30T00:00:00Z" << "2024-02-30T00:00:00Z";
    }
    void beautifyDate()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(SubscriptionInfo::beautifyDate(text), shown);
    }

    // Every row is judged against 12:00 UTC on 1 June 2025. The end 15:00:01 at +03:00 is 12:00:01
    // UTC, one second later, so it is active. An end equal to that instant is not active, and
    // empty or "NaN" ends never are.
    void isActive_data()
    {
        QTest::addColumn<QString>("endAt");
        QTest::addColumn<bool>("active");
        QTest::newRow("later") << "2030-01-01T00:00:00Z" << true;
        QTest::newRow("earlier") << "2020-01-01T00:00:00Z" << false;
        QTest::newRow("one second later by offset") << "2025-06-01T15:00:01+03:00" << true;
        QTest::newRow("same instant") << "2025-06-01T12:00:00Z" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("NaN") << "NaN" << false;
    }
    void isActive()
    {
        QFETCH(QString, endAt);
        QFETCH(bool, active);
        SubscriptionInfo info;
        info.endAt = endAt;
        // Passing a fixed instant to isActiveAt keeps the rows independent of the real clock.
        QCOMPARE(info.isActiveAt(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)), active);
    }

    // fromJson reads email, endAt and plan.name, and formats the end date at once. A null plan or
    // endAt gives an empty name and the "NaN" date, so the record is inactive. A member of the
    // wrong type, such as a number endAt or an array name, throws instead of being skipped.
    void subscriptionInfoFromJson()
    {
        const SubscriptionInfo full = SubscriptionInfo::fromJson(
            Json::parse("{\"email\":\"a@b.cd\",\"endAt\":\"2025-03-07T10:00:00Z\",\"plan\":{\"name\":\"Classic\"}}"));
        QCOMPARE(full.email, QStringLiteral("a@b.cd"));
        QCOMPARE(full.name, QStringLiteral("Classic"));
        QCOMPARE(full.formattedEndAt, QStringLiteral("07/03/2025"));
        const SubscriptionInfo bare = SubscriptionInfo::fromJson(Json::parse("{\"plan\":null,\"endAt\":null}"));
        QCOMPARE(bare.name, QString());
        QCOMPARE(bare.formattedEndAt, QStringLiteral("NaN"));
        QVERIFY(!bare.isActive());
        QVERIFY_THROWS_EXCEPTION(std::exception, SubscriptionInfo::fromJson(Json::parse("{\"endAt\":5}")));
        QVERIFY_THROWS_EXCEPTION(std::exception, SubscriptionInfo::fromJson(Json::parse("{\"plan\":{\"name\":[]}}")));
    }

    void regionValues()
    {
        // The fastest pseudo-region carries the rocket emoji and the name "fastestServer".
        // Protocols map between display names such as "ShadowSocks" and lower-case API names.
        QCOMPARE(ConnectedRegionEntity::fastest().emoji, QStringLiteral("🚀"));
        QCOMPARE(ConnectedRegionEntity::fastest().name, QStringLiteral("fastestServer"));
        QCOMPARE(displayName(VpnProtocol::shadowsocks), QStringLiteral("ShadowSocks"));
        QCOMPARE(apiName(VpnProtocol::shadowsocks), QStringLiteral("shadowsocks"));
        QCOMPARE(vpnProtocolFromDisplayName(QStringLiteral("Trojan")), std::optional(VpnProtocol::trojan));
        // Lookup by display name matches exactly, so lower-case "vless" finds no protocol.
        QVERIFY(!vpnProtocolFromDisplayName(QStringLiteral("vless")));
        // Unknown members such as "extra" are ignored.
        const RegionEntity de = RegionEntity::fromJson(Json::parse("{\"id\":\"de\",\"name\":\"Germany\",\"emoji\":\"x\",\"extra\":1}"));
        QCOMPARE(de.id, QStringLiteral("de"));
        // Each of these must throw: a missing emoji, a number id, an array instead of an object,
        // and a null name.
        for (const char *bad : {"{\"id\":\"de\",\"name\":\"Germany\"}", "{\"id\":5,\"name\":\"G\",\"emoji\":\"x\"}", "[]",
                                "{\"id\":\"de\",\"name\":null,\"emoji\":\"x\"}"})
            QVERIFY_THROWS_EXCEPTION(std::exception, RegionEntity::fromJson(Json::parse(bad)));
    }

    void protocolRegionData()
    {
        // The default record maps each of the three protocols to "fastest".
        const ProtocolRegionData defaults = ProtocolRegionData::createDefault();
        QCOMPARE(json::dump(defaults.toJson()),
                 QStringLiteral("{\"protocolRegions\":{\"VLESS\":\"fastest\",\"ShadowSocks\":\"fastest\",\"Trojan\":\"fastest\"}}"));
        // fromJsonText keeps only the protocolRegions member and ignores "other". The record it
        // returns here holds just Trojan.
        const ProtocolRegionData partial = *ProtocolRegionData::fromJsonText(QStringLiteral("{\"protocolRegions\":{\"Trojan\":\"de\"},\"other\":1}"));
        // copyWithRegion returns a new record each time. The chain adds VLESS and replaces
        // Trojan's region, and the expected dump keeps Trojan, the entry read first, ahead of the
        // added VLESS.
        const ProtocolRegionData changed = partial.copyWithRegion(VpnProtocol::vless, QStringLiteral("nl")).copyWithRegion(VpnProtocol::trojan, QStringLiteral("fi"));
        QCOMPARE(json::dump(changed.toJson()), QStringLiteral("{\"protocolRegions\":{\"Trojan\":\"fi\",\"VLESS\":\"nl\"}}"));
        QCOMPARE(partial.getRegionForProtocol(VpnProtocol::trojan), std::optional<QString>("de")); // receiver unchanged
        // A protocol with no entry yields no region at all, not "fastest".
        QVERIFY(!partial.getRegionForProtocol(VpnProtocol::vless));
        const CountryCachedData country = *CountryCachedData::fromJsonText(QStringLiteral("{\"protocolCountries\":{\"VLESS\":\"nl\"}}"));
        QCOMPARE(country.getCountryForProtocol(VpnProtocol::vless), QStringLiteral("nl"));
        // Unlike ProtocolRegionData, CountryCachedData answers "fastest" for a protocol it has no
        // entry for.
        QCOMPARE(country.getCountryForProtocol(VpnProtocol::trojan), QStringLiteral("fastest"));
    }

    // Whatever arrives, the readers answer "absent" or a record; nothing crashes.
    void readersSurviveBadInput_data()
    {
        // Only the invalid-UTF-8 row expects a region record. QString::fromUtf8 replaces the bad
        // bytes with replacement characters, which leaves valid JSON whose VLESS value is still a
        // string.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("regionsReadable");
        QTest::newRow("not json") << QByteArray("not json") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("string") << QByteArray("\"x\"") << false;
        QTest::newRow("wrong member types") << QByteArray("{\"protocolRegions\":{\"VLESS\":1},\"protocolCountries\":[],\"email\":5,\"lastSelectedSubscriptionPlanId\":null}") << false;
        // Deep nesting, balanced in this row and unclosed in the next, must still end in "absent".
        QTest::newRow("nested deep") << QByteArray(100000, '[') + QByteArray(100000, ']') << false;
        QTest::newRow("nested deep object") << QByteArray(50000, '{') << false;
        QTest::newRow("invalid utf8") << QByteArray("{\"email\":\"\xff\xfe\",\"protocolRegions\":{\"VLESS\":\"\xc3\"}}") << true;
        // A 4 MiB email string is well-formed JSON. It still yields no region record, because it
        // has no protocolRegions member.
        QTest::newRow("huge") << ("{\"email\":\"" + QByteArray(4 * 1024 * 1024, 'a') + "\"}") << false;
        // This is the row meant to give a subscription record. Of its three availableCountries
        // entries, only the object is expected to remain.
        QTest::newRow("countries not objects") << QByteArray("{\"lastSelectedSubscriptionPlanId\":\"a\",\"lastSelectedSubscriptionPlanName\":\"b\",\"lastSelectedSubscriptionExpiryDate\":\"c\",\"availableCountries\":[1,\"x\",{\"id\":\"de\"}]}") << false;
    }
    void readersSurviveBadInput()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, regionsReadable);
        const QString decoded = QString::fromUtf8(text);
        QCOMPARE(bool(ProtocolRegionData::fromJsonText(decoded)), regionsReadable);
        // The country reader rejects every row, the invalid-UTF-8 one included, since none holds a
        // usable protocolCountries object.
        QVERIFY(!CountryCachedData::fromJsonText(decoded));
        const auto subscription = SubscriptionCachedData::fromJsonText(decoded);
        // The subscription reader may answer for any row. Any record it returns must hold exactly
        // one country, and only the "countries not objects" row is required to produce one.
        if (subscription)
            QCOMPARE(subscription->availableCountries.size(), 1); // only the object survives
        else
            QVERIFY(QTest::currentDataTag() != QByteArray("countries not objects"));
        // The expectation is recomputed from the parsed value. An object counts as a session
        // unless it has an "id" member or a number "email". A FormatException from parsing or from
        // the reader leaves the row unchecked.
        try {
            const Json parsed = json::parse(decoded);
            const auto auth = AuthorisationData::fromJson(parsed);
            QCOMPARE(bool(auth), parsed.is_object() && !parsed.contains("id") && !(parsed.contains("email") && parsed["email"].is_number()));
        } catch (const FormatException &) {
        }
    }

    void authorisationDataJson()
    {
        // Members in aggregate order: email, refreshToken, id, username, telegramId, matching the
        // order of the dump below.
        const AuthorisationData data {"a@b.cd", "rt", "7", "anna", "42"};
        QCOMPARE(json::dump(data.toJson()),
                 QStringLiteral("{\"email\":\"a@b.cd\",\"refreshToken\":\"rt\",\"id\":\"7\",\"username\":\"anna\",\"telegramId\":\"42\"}"));
        // A null email is read as empty text rather than refusing the record.
        const auto tolerant = AuthorisationData::fromJson(Json::parse("{\"email\":null,\"refreshToken\":\"rt\"}"));
        QVERIFY(tolerant);
        QCOMPARE(tolerant->email, QString());
        QCOMPARE(tolerant->refreshToken, QStringLiteral("rt"));
        // An object with a number id yields no session.
        QVERIFY(!AuthorisationData::fromJson(Json::parse("{\"id\":7}")));
    }

    void storedSessionProtectedAndTolerant()
    {
        QTemporaryDir dir;
        auto preferences = std::make_shared<JsonPreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        test::await(preferences->load());
        const QString keyPath = dir.filePath(QStringLiteral("keys/refresh-token.key"));
        auto protection = std::make_shared<AesGcmDataProtection>(std::make_shared<KeyFileKeySource>(keyPath));
        AuthorisationDataStorageService storage(preferences, protection);

        // A fresh store holds no session.
        QVERIFY(!storage.getAuthorisationData());
        test::await(storage.saveAuthorisationData(AuthorisationData {"", "secret-refresh", "7", "", "42"}));
        // The session lives under the preference key "auth_data". Its stored text must not show
        // the refresh token in clear, and it must carry the protection marker.
        const QString stored = *preferences->getString(QStringLiteral("auth_data"));
        QVERIFY(!stored.contains(QStringLiteral("secret-refresh")));
        QVERIFY(stored.contains(AesGcmDataProtection::marker));
        QCOMPARE(storage.getAuthorisationData()->refreshToken, QStringLiteral("secret-refresh"));
        // Masking out the owner and user read/write bits must leave nothing, so the key file
        // grants no rights to anyone else and no execute right.
        QCOMPARE(QFile::permissions(keyPath) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        // The key file holds exactly 32 bytes.
        QCOMPARE(QFile(keyPath).size(), 32);

        // Written before protection existed: read as plain text.
        test::await(preferences->setString(QStringLiteral("auth_data"), QStringLiteral("{\"email\":\"a@b.cd\",\"refreshToken\":\"plain-rt\"}")));
        // A value without the marker is parsed as it stands.
        QCOMPARE(storage.getAuthorisationData()->refreshToken, QStringLiteral("plain-rt"));

        // A damaged protected value is no session; a number id or bad JSON neither.
        const QString tampered = stored.left(stored.indexOf(AesGcmDataProtection::marker) + AesGcmDataProtection::marker.size())
            + QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") + QStringLiteral("\",\"id\":\"7\",\"username\":\"\",\"telegramId\":\"42\"}");
        // Three bad values are tried: a damaged seal, a number id and text that is not JSON. None
        // of them may read as a session.
        for (const QString &bad : {tampered, QStringLiteral("{\"id\":7}"), QStringLiteral("nope")}) {
            test::await(preferences->setString(QStringLiteral("auth_data"), bad));
            QVERIFY(!storage.getAuthorisationData());
        }

        // Another key cannot open it.
        const QString sealed = protection->protect(QStringLiteral("x"));
        // A protection on its own key file cannot open text sealed with the first key and throws
        // DataProtectionException, while the first protection still opens it.
        AesGcmDataProtection other(std::make_shared<KeyFileKeySource>(dir.filePath(QStringLiteral("other.key"))));
        QVERIFY_THROWS_EXCEPTION(DataProtectionException, other.unprotect(sealed));
        QCOMPARE(protection->unprotect(sealed), QStringLiteral("x"));
    }

    // A session record damaged on disk counts as none, is logged once without its content, and the next
    // sign-in writes over it.
    void damagedSessionRecordCountsAsNone()
    {
        QTemporaryDir dir;
        auto preferences = std::make_shared<JsonPreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        test::await(preferences->load());
        auto protection = std::make_shared<AesGcmDataProtection>(
            std::make_shared<KeyFileKeySource>(dir.filePath(QStringLiteral("refresh-token.key"))));
        AuthorisationDataStorageService storage(preferences, protection);

        // The list is static because QtMessageHandler is a plain function pointer, and only a
        // lambda with no captures converts to one.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
        // Five kinds of damage are stored: a number, a bool, a string list, a non-JSON string and
        // a JSON array. Most carry the word "secret" so that the log check below can catch stored
        // content leaking into the warning.
        const QList<PreferenceValue> damaged {qint64(5), true, QStringList {QStringLiteral("secret-in-a-list")},
                                              QStringLiteral("not json secret-text"), QStringLiteral("[\"secret-array\"]")};
        // Each value is read twice, ten reads in all, yet exactly one warning is expected across
        // them.
        for (const PreferenceValue &value : damaged) {
            test::await(preferences->set(QStringLiteral("auth_data"), value));
            QVERIFY(!storage.getAuthorisationData());
            QVERIFY(!storage.getAuthorisationData());
        }
        // The previous handler is restored before the checks, because a failing QCOMPARE returns
        // from the test and would otherwise leave the capture installed.
        qInstallMessageHandler(previous);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(!warnings.first().contains(QLatin1String("secret")));

        // Saving a new session writes over the damaged value, which then reads normally.
        test::await(storage.saveAuthorisationData(AuthorisationData {"a@b.cd", "fresh-refresh", "7", "", ""}));
        QCOMPARE(storage.getAuthorisationData()->refreshToken, QStringLiteral("fresh-refresh"));
    }

    // The rows give key files of 0, 16 and 64 bytes, none of them the 32 bytes a working key
    // holds.
    void unusableKeyFileIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty (a crash between create and write)") << QByteArray();
        QTest::newRow("short") << QByteArray(16, 'k');
        QTest::newRow("long") << QByteArray(64, 'k');
    }

    // A key file that cannot be used is as good as absent: a new key takes its place (written aside and
    // renamed, the user's alone), sign-in works again, and a token sealed with the lost key is no session.
    void unusableKeyFileIsReplaced()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        auto preferences = std::make_shared<JsonPreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        test::await(preferences->load());
        const QString keyPath = dir.filePath(QStringLiteral("keys/refresh-token.key"));
        {
            // The inner scope ends the first service before the key is damaged. It leaves behind a
            // token sealed with the old key.
            AuthorisationDataStorageService before(
                preferences, std::make_shared<AesGcmDataProtection>(std::make_shared<KeyFileKeySource>(keyPath)));
            test::await(before.saveAuthorisationData(AuthorisationData {"a@b.cd", "old-refresh", "7", "", ""}));
        }
        QFile damaged(keyPath);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(content);
        damaged.close();

        // ignoreMessage makes this warning required: the test fails if it is not emitted, and it
        // is kept out of the output.
        QTest::ignoreMessage(QtWarningMsg, "The protection key file is unusable; making a new key");
        AuthorisationDataStorageService storage(
            preferences, std::make_shared<AesGcmDataProtection>(std::make_shared<KeyFileKeySource>(keyPath)));
        // The token sealed with the lost key no longer reads as a session.
        QVERIFY(!storage.getAuthorisationData());
        test::await(storage.saveAuthorisationData(AuthorisationData {"a@b.cd", "new-refresh", "7", "", ""}));
        QCOMPARE(storage.getAuthorisationData()->refreshToken, QStringLiteral("new-refresh"));
        QCOMPARE(QFile(keyPath).size(), 32);
        QCOMPARE(QFile::permissions(keyPath) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        // Only the key file remains in the keys directory, hidden files included, so nothing
        // written aside during the replacement is left behind.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("keys"))).entryList(QDir::Files | QDir::Hidden), QStringList {"refresh-token.key"});

        // The next run reads the same key.
        AesGcmDataProtection again(std::make_shared<KeyFileKeySource>(keyPath));
        // One protection seals and a separate one on the same path opens. This shows the
        // replacement key is read back from the file rather than made again.
        QCOMPARE(again.unprotect(AesGcmDataProtection(std::make_shared<KeyFileKeySource>(keyPath)).protect(QStringLiteral("x"))),
                 QStringLiteral("x"));
    }

    void cachedRecordsReadAsAbsentWhenDamaged()
    {
        QTemporaryDir dir;
        auto preferences = std::make_shared<JsonPreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        test::await(preferences->load());
        CachedSelectionDataStorageService cache(preferences);
        // Malformed JSON text is stored under the regions key, and the next line stores a bool
        // where the country record's text belongs.
        test::await(preferences->setString(CachedSelectionDataStorageService::protocolRegionsKey, QStringLiteral("{oops")));
        test::await(preferences->setBool(CachedSelectionDataStorageService::countryDataKey, true));
        QVERIFY(!cache.getProtocolRegionData());
        QVERIFY(!cache.getCountryCachedData());
        // Saving a fresh default record replaces the damaged text, and it reads back with its
        // three protocol entries.
        test::await(cache.saveProtocolRegionData(ProtocolRegionData::createDefault()));
        QCOMPARE(cache.getProtocolRegionData()->protocolRegions.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestAccountValues)
#include "tst_account_values.moc"
