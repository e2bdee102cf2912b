/*
 * Tests for JsonPreferencesStore, a key-value store kept in one JSON file and loaded and written
 * through QCoro tasks that the tests finish with test::await. init gives each test and data row a
 * fresh temporary directory, with _path pointing to preferences.json inside it. The tests cover
 * type round-trips across reload, key order, quick changes sharing one file write, failed writes,
 * and unreadable or damaged files. They also check that a child writer killed at random never
 * leaves a partial file. Helpers read the file as any JSON reader would, and a message handler
 * captures log lines so the tests can check that secrets stay out of them.
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/errors/AppException.h"
#include "core/platform/JsonPreferencesStore.h"
#include "support/TestAsync.h"

using namespace std::chrono_literals;
using namespace vu;
using Json = nlohmann::ordered_json;

// Lets PreferenceValue serve as the type of a QTest data column.
Q_DECLARE_METATYPE(vu::PreferenceValue)

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty bytes, which then fail to parse.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too, so a test never runs on a partial fixture.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

// The file as any JSON reader sees it; discarded when it does not parse.
Json parseFile(const QString &path)
{
    const QByteArray bytes = readBytes(path);
    // With exceptions off, a parse failure yields a discarded value, which is_object and the other
    // type checks reject.
    return Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
}

std::unique_ptr<JsonPreferencesStore> loadedStore(const QString &path)
{
    auto store = std::make_unique<JsonPreferencesStore>(path);
    // Load is awaited before returning, so callers get a store that already holds the file's
    // members.
    test::await(store->load());
    return store;
}

QString text(const Json &json)
{
    return QString::fromStdString(json.dump());
}

// The round the writer child last stored; 0 while there is none yet.
qint64 storedRound(const QString &path)
{
    const Json file = parseFile(path);
    // A missing, unparsable or partly written file counts as round 0.
    if (!file.is_object() || !file.contains("round") || !file["round"].is_number_integer())
        return 0;
    return file["round"].get<qint64>();
}

// One round of the writer child, whole: its number and the payload made from that same number.
bool wholeRound(const Json &file)
{
    if (!file.is_object() || !file.contains("round") || !file["round"].is_number_integer()
        || !file.contains("payload") || !file["payload"].is_string())
        return false;
    const auto round = file["round"].get<qint64>();
    const std::string payload = file["payload"].get<std::string>();
    // The child's round must come with (round % 64) * 4096 copies of the letter 'a' + round % 26;
    // for example, round 70 gives 6 * 4096 = 24576 copies of 's'. A torn write fails either the
    // length check or the letter check.
    return qint64(payload.size()) == (round % 64) * 4096
        && payload.find_first_not_of(char('a' + round % 26)) == std::string::npos;
}

QStringList corruptCopies(const QTemporaryDir &dir)
{
    // Sorted by name; the pattern matches the names the store gives damaged files it moves aside.
    return QDir(dir.path())
        .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files, QDir::Name);
}

// Everything the program logs while a test runs, debug lines included.
QStringList capturedLog;
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // The category name is prefixed so every message type, debug included, can be searched by its
    // source.
    capturedLog.append(QString::fromUtf8(context.category) + QLatin1Char(' ') + message);
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Turns on debug output for the program's categories so the secret check also covers debug
    // lines.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("vovoruri.*.debug=true")); }

    void init()
    {
        // A new directory for each test function and data row, so files from one case never reach
        // the next.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _path = _dir->filePath(QStringLiteral("preferences.json"));
    }

    void valueKeepsItsTypeAcrossReload_data()
    {
        QTest::addColumn<PreferenceValue>("value");
        QTest::addColumn<QByteArray>("stored"); // the member's value as it stands in the file

        QTest::newRow("string") << PreferenceValue(QStringLiteral("héllo \"quoted\"\n✓"))
                                << QByteArray("\"héllo \\\"quoted\\\"\\n✓\"");
        QTest::newRow("empty string") << PreferenceValue(QString()) << QByteArray(R"("")");
        QTest::newRow("true") << PreferenceValue(true) << QByteArray("true");
        QTest::newRow("false") << PreferenceValue(false) << QByteArray("false");
        // 2^53 + 1, negated; a double cannot hold it exactly, so the value must stay an integer in
        // the file.
        QTest::newRow("integer beyond double precision")
            << PreferenceValue(qint64(-9007199254740993)) << QByteArray("-9007199254740993");
        QTest::newRow("largest integer")
            << PreferenceValue(std::numeric_limits<qint64>::max()) << QByteArray("9223372036854775807");
        // A whole double must keep its .0 so that reloading gives back a double, not an integer.
        QTest::newRow("whole double") << PreferenceValue(2.0) << QByteArray("2.0");
        QTest::newRow("fraction") << PreferenceValue(0.1) << QByteArray("0.1");
        QTest::newRow("huge double") << PreferenceValue(1e300) << QByteArray("1e+300");
        QTest::newRow("string list") << PreferenceValue(
            QStringList {QStringLiteral("a"), QStringLiteral("b, c"), QStringLiteral("ä")})
                                     << QByteArray(R"(["a","b, c","ä"])");
        QTest::newRow("empty list") << PreferenceValue(QStringList()) << QByteArray("[]");
    }

    void valueKeepsItsTypeAcrossReload()
    {
        QFETCH(PreferenceValue, value);
        QFETCH(QByteArray, stored);

        {
            // The inner scope destroys the store before the file is read back.
            auto store = loadedStore(_path);
            test::await(store->set(QStringLiteral("key"), value));
        }
        const Json file = parseFile(_path);
        QVERIFY(file.is_object());
        // The member's serialized text is compared byte for byte with the stored column.
        QCOMPARE(QByteArray::fromStdString(file.at("key").dump()), stored);

        const auto reloaded = loadedStore(_path);
        QCOMPARE(reloaded->get(QStringLiteral("key")), std::optional(value));
        // A typed read answers only for the stored type.
        const QString key = QStringLiteral("key");
        // Each typed getter answers only when the stored alternative matches; for example, a
        // qint64 value gives nothing from getDouble.
        QCOMPARE(reloaded->getString(key).has_value(), std::holds_alternative<QString>(value));
        QCOMPARE(reloaded->getBool(key).has_value(), std::holds_alternative<bool>(value));
        QCOMPARE(reloaded->getInt(key).has_value(), std::holds_alternative<qint64>(value));
        QCOMPARE(reloaded->getDouble(key).has_value(), std::holds_alternative<double>(value));
        QCOMPARE(reloaded->getStringList(key).has_value(), std::holds_alternative<QStringList>(value));
        QVERIFY(!reloaded->get(QStringLiteral("absent")).has_value());
    }

    void orderRemovalAndClearingSurviveReload()
    {
        auto store = loadedStore(_path);
        test::await(store->setString(QStringLiteral("c"), QStringLiteral("1")));
        test::await(store->setBool(QStringLiteral("a"), true));
        test::await(store->setInt(QStringLiteral("b"), 3));
        // Overwriting an existing key keeps its first position, so the order stays c, a, b.
        test::await(store->setString(QStringLiteral("c"), QStringLiteral("changed"))); // keeps its place
        const QStringList order {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")};
        QCOMPARE(store->keys(), order);
        QCOMPARE(loadedStore(_path)->keys(), order);

        test::await(store->remove(QStringLiteral("a")));
        QVERIFY(!store->containsKey(QStringLiteral("a")));
        auto reloaded = loadedStore(_path);
        QCOMPARE(reloaded->keys(), QStringList({QStringLiteral("c"), QStringLiteral("b")}));
        QCOMPARE(reloaded->getString(QStringLiteral("c")), std::optional(QStringLiteral("changed")));

        test::await(store->clear());
        QVERIFY(store->keys().isEmpty());
        QVERIFY(loadedStore(_path)->keys().isEmpty());
        // Clearing leaves an empty object in the file, not an absent or empty file.
        QCOMPARE(text(parseFile(_path)), QStringLiteral("{}"));
    }

    void quickChangesShareOneWrite()
    {
        auto store = loadedStore(_path);
        std::vector<QCoro::Task<void>> writes;
        for (qint64 i = 1; i <= 50; ++i) {
            // The tasks are created without being awaited, so all 102 changes are made before the
            // first is awaited.
            writes.push_back(store->setInt(QStringLiteral("counter"), i));
            writes.push_back(store->setString(QStringLiteral("label"), QStringLiteral("round %1").arg(i)));
        }
        writes.push_back(store->remove(QStringLiteral("label")));
        writes.push_back(store->setStringList(QStringLiteral("last"), {QStringLiteral("x")}));

        // The first caller completes only once the file holds its change, here together with all others.
        test::await(std::move(writes.front()));
        const Json file = parseFile(_path);
        // The file holds only the final state: counter at 50, label removed, last added.
        QCOMPARE(text(file), QStringLiteral(R"({"counter":50,"last":["x"]})"));
        for (std::size_t i = 1; i < writes.size(); ++i)
            test::await(std::move(writes[i]));
        // completedWrites counts file writes, and one write covered all 102 changes.
        QCOMPARE(store->completedWrites(), 1);

        // Nothing new to write: completes at once and writes nothing.
        test::await(store->setInt(QStringLiteral("counter"), 50));
        // Setting an unchanged value or removing an absent key triggers no write.
        test::await(store->remove(QStringLiteral("never there")));
        QCOMPARE(store->completedWrites(), 1);
    }

    void failedWriteThrowsAndKeepsChangeInMemory()
    {
        // A regular file where the store's directory should be makes every write fail.
        const QString blocker = _dir->filePath(QStringLiteral("blocked"));
        writeBytes(blocker, "not a directory");
        const QString path = blocker + QStringLiteral("/preferences.json");
        // Loading under a parent that is a regular file gives an empty store without throwing;
        // only writing fails.
        auto store = loadedStore(path);

        capturedLog.clear();
        // The handler is swapped in only around the failing write and restored right after it.
        const auto previous = qInstallMessageHandler(captureMessage);
        const QString secret = QStringLiteral("refresh-token-value-8842");
        bool thrown = false;
        try {
            test::await(store->setString(QStringLiteral("auth_data"), secret));
        } catch (const AppException &) {
            thrown = true;
        }
        qInstallMessageHandler(previous);

        QVERIFY(thrown);
        // The failed write still leaves the value in memory.
        QCOMPARE(store->getString(QStringLiteral("auth_data")), std::optional(secret));
        QVERIFY2(!capturedLog.isEmpty(), "the failure is logged");
        // The log must report the failure but never contain the value itself.
        QVERIFY2(!capturedLog.join(u'\n').contains(secret), qPrintable(capturedLog.join(u'\n')));

        // Once the file can be written, the next change carries the earlier one along.
        QVERIFY(QFile::remove(blocker));
        // This write also carries auth_data, because the new content comes from the in-memory
        // state that still holds it.
        test::await(store->setBool(QStringLiteral("later"), true));
        const auto reloaded = loadedStore(path);
        QCOMPARE(reloaded->getString(QStringLiteral("auth_data")), std::optional(secret));
        QCOMPARE(reloaded->getBool(QStringLiteral("later")), std::optional(true));
    }

    void refusesNumbersJsonCannotHold()
    {
        auto store = loadedStore(_path);
        QVERIFY_THROWS_EXCEPTION(
            AppException, test::await(store->setDouble(QStringLiteral("n"), std::nan(""))));
        QVERIFY_THROWS_EXCEPTION(AppException, test::await(store->setDouble(QStringLiteral("n"), INFINITY)));
        QVERIFY(!store->containsKey(QStringLiteral("n")));
    }

    void unreadableFileStopsLoading()
    {
        // A directory at the file's path makes load throw a message naming the path, and the
        // directory is left where it is.
        QVERIFY(QDir().mkpath(_path));
        JsonPreferencesStore store(_path);
        try {
            test::await(store.load());
            QFAIL("a directory in place of the file was accepted");
        } catch (const AppException &e) {
            QVERIFY2(e.message().contains(_path), qPrintable(e.message()));
        }
        QVERIFY(QFileInfo(_path).isDir());
    }

    void damagedFileIsMovedAsideIntact_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("this is not JSON\n");
        QTest::newRow("truncated") << QByteArray(R"({"auth_data": "abc", "list": ["x", )");
        QTest::newRow("array") << QByteArray(R"(["a", "b"])");
        QTest::newRow("bare number") << QByteArray("42");
        QTest::newRow("trailing junk") << QByteArray(R"({"a": 1} {"b": 2})");
        // Bytes 0xff and 0xfe inside a string are not valid UTF-8, so the whole file counts as
        // damaged.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}");
        // The store never writes an empty file, so one means something went wrong.
        QTest::newRow("empty") << QByteArray();
    }

    void damagedFileIsMovedAsideIntact()
    {
        QFETCH(QByteArray, content);
        writeBytes(_path, content);

        // Loading a damaged file yields an empty store and moves the file aside instead of
        // throwing.
        auto store = loadedStore(_path);
        QVERIFY(store->keys().isEmpty());
        QVERIFY(!QFileInfo::exists(_path));
        const QStringList copies = corruptCopies(*_dir);
        QCOMPARE(copies.size(), 1);
        // The copy's suffix must be eight digits, a dash and six digits.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^preferences\.json\.corrupt-\d{8}-\d{6}$)"))
                     .match(copies[0])
                     .hasMatch(),
            qPrintable(copies[0]));
        // The copy keeps the original bytes unchanged.
        QCOMPARE(readBytes(_dir->filePath(copies[0])), content);

        // Writing afresh leaves the damaged copy alone.
        test::await(store->setBool(QStringLiteral("fresh"), true));
        QCOMPARE(readBytes(_dir->filePath(copies[0])), content);
        QVERIFY(parseFile(_path).is_object());
    }

    void damagedFilesNeverReplaceEachOther()
    {
        writeBytes(_path, "first damage");
        // Two loads in quick succession each move a damaged file aside; both copies must survive
        // with their own content.
        loadedStore(_path);
        writeBytes(_path, "second damage");
        loadedStore(_path);

        QList<QByteArray> kept;
        for (const QString &name : corruptCopies(*_dir))
            kept.append(readBytes(_dir->filePath(name)));
        // Sorted by content, because the copy names need not sort in creation order.
        std::sort(kept.begin(), kept.end());
        QCOMPARE(kept, QList<QByteArray>({"first damage", "second damage"}));
    }

    void membersOfOtherTypesAreSkipped()
    {
        // null, an object, a mixed-type array and a number beyond qint64 are skipped without the
        // file counting as damaged.
        writeBytes(_path, R"({"name": "x", "nothing": null, "object": {"k": 1}, "mixed": ["a", 1],
                             "too big": 18446744073709551615, "flag": true, "small": 5})");
        const auto store = loadedStore(_path);
        QCOMPARE(store->keys(),
            QStringList({QStringLiteral("name"), QStringLiteral("flag"), QStringLiteral("small")}));
        QCOMPARE(store->getInt(QStringLiteral("small")), std::optional(qint64(5)));
        QVERIFY(corruptCopies(*_dir).isEmpty());
    }

    void destroyingTheStoreMidWriteLosesNothing()
    {
        auto store = loadedStore(_path);
        auto first = store->setString(QStringLiteral("a"), QStringLiteral("1"));
        // A 1 ms spin lets the first write get under way, so the store may be destroyed while a
        // write is in progress.
        test::spin(1ms); // the first write is likely on its way now
        auto second = store->setString(QStringLiteral("b"), QString(200000, u'x'));
        auto third = store->setInt(QStringLiteral("c"), 3);
        // The store is destroyed with tasks pending; each task must still complete and its change
        // must reach the file.
        store.reset();

        test::await(std::move(first));
        test::await(std::move(second));
        test::await(std::move(third));
        const auto reloaded = loadedStore(_path);
        QCOMPARE(
            reloaded->keys(), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // The 200000-character value must arrive whole.
        QCOMPARE(reloaded->getString(QStringLiteral("b"))->size(), 200000);
    }

    void fileStaysWholeWhenTheWriterIsKilled()
    {
        // The prefs_writer child sits beside the test binary; it is started on _path and killed by
        // this test.
        const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/prefs_writer");
        QVERIFY(QFileInfo(writer).isExecutable());

        qint64 lastRound = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(writer, {_path});
            QVERIFY(process.waitForStarted());

            // The writer reports each round it has written. Once this run has written one, keep reading
            // the file as another program would while it writes on, then kill it somewhere mid-round.
            QVERIFY(process.waitForReadyRead(10000));
            // The file must already show a newer round than the one the previous run left.
            QVERIFY(storedRound(_path) > lastRound);
            // The kill comes at a random point from 10 to 49 ms later, to land on different stages
            // of a write.
            const QDeadlineTimer killAt(QRandomGenerator::global()->bounded(10, 50));
            while (!killAt.hasExpired())
                QVERIFY2(wholeRound(parseFile(_path)), "a reader saw a partial file");
            process.kill();
            QVERIFY(process.waitForFinished());

            const Json file = parseFile(_path);
            QVERIFY2(wholeRound(file), qPrintable(QStringLiteral("after kill %1").arg(attempt)));
            // The surviving round may equal the previous one but never go back.
            QVERIFY(file.at("round").get<qint64>() >= lastRound);
            lastRound = file.at("round").get<qint64>();
        }
        // The store reads round back as an integer, and no load moved the file aside as damaged.
        QCOMPARE(loadedStore(_path)->getInt(QStringLiteral("round")), std::optional(lastRound));
        QVERIFY(corruptCopies(*_dir).isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _path;
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
