/*
 * Tests how a VPN connection time is stored in a JSON preferences file and read back. Each test
 * gets its own preferences file, loaded before a ConnectionTimeStorageService is built on top of
 * it. The test writes raw text straight into the store to plant values, then reads them through
 * the service or GetConnectionTimeUsecase. A saved time must appear as a compact JSON object
 * holding local ISO 8601 text with the fraction kept to the microsecond, and must read back equal.
 * Unreadable values read as no time at all.
 */
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

#include "core/platform/JsonPreferencesStore.h"
#include "features/vpn/domain/usecases/GetConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/SaveConnectionTimeUsecase.h"
#include "support/TestAsync.h"
#include "vpn_engine/ConnectionTimeStorageService.h"

using namespace vu;

class TestConnectionTime : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    // Shared with the storage service, so a test can read or plant the raw stored text under the
    // service's key.
    std::shared_ptr<JsonPreferencesStore> preferences;
    std::shared_ptr<ConnectionTimeStorageService> storage;

private Q_SLOTS:
    void init()
    {
        // Naming the file after the current test function keeps each test's data apart inside the
        // one temporary directory, which lives as long as the test object.
        preferences = std::make_shared<JsonPreferencesStore>(home.filePath(QStringLiteral("prefs-%1.json").arg(QTest::currentTestFunction())));
        // The load is awaited before the service is built, so the service only ever sees a loaded
        // store.
        test::await(preferences->load());
        storage = std::make_shared<ConnectionTimeStorageService>(preferences);
    }

    void storedForm_data()
    {
        QTest::addColumn<int>("msec");
        // Microseconds are added after the milliseconds, so 123 and 456 give the six-digit
        // fraction .123456.
        QTest::addColumn<int>("micro");
        QTest::addColumn<QString>("stored");
        QTest::newRow("milliseconds only") << 123 << 0 << "{\"connectionTime\":\"2024-03-05T07:08:09.123\"}";
        QTest::newRow("with microseconds") << 123 << 456 << "{\"connectionTime\":\"2024-03-05T07:08:09.123456\"}";
        // With zero milliseconds the fraction still has six digits: 0 and 7 give .000007, not .7
        // or .007.
        QTest::newRow("zero milliseconds") << 0 << 7 << "{\"connectionTime\":\"2024-03-05T07:08:09.000007\"}";
    }

    // Compact JSON, local ISO 8601 without zone; read back equal to the microsecond.
    void storedForm()
    {
        QFETCH(int, msec);
        QFETCH(int, micro);
        QFETCH(QString, stored);
        const LocalDateTime time {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, msec), Qt::LocalTime), micro};
        test::await(storage->saveConnectionTime(time));
        QCOMPARE(preferences->getString(QStringLiteral("vpn_connection_time")), std::optional<QString>(stored));
        const auto read = storage->getConnectionTime();
        QVERIFY(read.has_value());
        // The whole LocalDateTime is compared, microsecond field included, not just the QDateTime.
        QVERIFY(read->connectionTime == time);
    }

    void unusableValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << "2024-03-05T07:08:09.123";
        QTest::newRow("not an object") << "[\"2024-03-05T07:08:09.123\"]";
        QTest::newRow("no connectionTime") << "{\"time\":\"2024-03-05T07:08:09.123\"}";
        QTest::newRow("not a text") << "{\"connectionTime\":1709622489}";
        QTest::newRow("not a date") << "{\"connectionTime\":\"yesterday\"}";
        // The text is well formed, but February 30 is no date, so the value is refused rather than
        // moved to a later day.
        QTest::newRow("impossible date") << "{\"connectionTime\":\"2024-02-30T07:08:09\"}";
    }

    void unusableValues()
    {
        QFETCH(QString, stored);
        test::await(preferences->setString(QStringLiteral("vpn_connection_time"), stored));
        QVERIFY(!storage->getConnectionTime().has_value());
        // The use case gives the same empty result as the service it wraps.
        QVERIFY(!GetConnectionTimeUsecase(storage).call().has_value());
    }

    void parsesOtherIsoForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<int>("micro");
        QTest::newRow("UTC") << "2024-03-05T07:08:09.5Z" << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 500), QTimeZone::utc()).toLocalTime() << 0;
        // A space is accepted in place of T; 07:08:09 at +02:00 is 05:08:09 UTC, and the result is
        // then expressed in local time.
        QTest::newRow("offset") << "2024-03-05 07:08:09+02:00" << QDateTime(QDate(2024, 3, 5), QTime(5, 8, 9), QTimeZone::utc()).toLocalTime() << 0;
        // Of the seven fraction digits, the first three give the milliseconds (123), the next
        // three the microsecond (456), and the seventh is dropped.
        QTest::newRow("local, long fraction") << "2024-03-05T07:08:09.1234567" << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 123), Qt::LocalTime) << 456;
        // Text with only a date parses as local midnight of that day.
        QTest::newRow("date only") << "2024-03-05" << QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime) << 0;
    }

    void parsesOtherIsoForms()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QFETCH(int, micro);
        const auto parsed = LocalDateTime::parse(text);
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->dateTime, expected);
        QCOMPARE(parsed->microsecond, micro);
    }

    void usecases()
    {
        QVERIFY(!GetConnectionTimeUsecase(storage).call().has_value()); // nothing stored
        const QDateTime before = QDateTime::currentDateTime();
        test::await(SaveConnectionTimeUsecase(storage).call());
        const auto read = GetConnectionTimeUsecase(storage).call();
        QVERIFY(read.has_value());
        // The saved time must fall between the moment before saving and now, with one millisecond
        // of slack below the lower bound.
        QVERIFY(read->dateTime >= before.addMSecs(-1));
        QVERIFY(read->dateTime <= QDateTime::currentDateTime());
    }
};

QTEST_GUILESS_MAIN(TestConnectionTime)
#include "tst_connection_time.moc"
