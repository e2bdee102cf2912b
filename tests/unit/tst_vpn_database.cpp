/*
 * Unit tests for opening the VPN SQLite file through VpnDatabase's builder. Each test makes a
 * fresh temporary directory and opens the database with the local open helper. It then checks the
 * file through a separate Inspector connection rather than through the object under test. The
 * cases cover a new file getting version 1 and an empty Link table, foreign keys on the object's
 * own connection, and rows surviving a reopen. They also cover a higher user_version being left
 * alone, a non-database file being renamed aside and replaced, and unusable paths throwing
 * VpnDatabaseException.
 */
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <unistd.h>

#include "features/vpn_old/data/VpnDatabase.h"
#include "support/TestAsync.h"

using namespace vu;

namespace {

// A second, independent connection to look at the file as it is on disk.
class Inspector
{
public:
    // Opens without SQLITE_OPEN_CREATE, so this connection only reaches a file that already
    // exists; a failed open shows up later as an "error: " row from column.
    explicit Inspector(const QString &path) { sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE, nullptr); }
    ~Inspector() { sqlite3_close_v2(_db); }
    // Runs sql and collects the first column of every result row as text; a statement that fails
    // to prepare yields a single "error: ..." entry, so a QCOMPARE against the expected list fails
    // with the SQLite message in view.
    QStringList column(const char *sql) const
    {
        QStringList values;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return {QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(_db))};
        while (sqlite3_step(statement) == SQLITE_ROW)
            values.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
        return values;
    }
    // A failing QCOMPARE returns only from this helper, but the running test is still marked as
    // failed.
    void exec(const char *sql) const { QCOMPARE(sqlite3_exec(_db, sql, nullptr, nullptr, nullptr), SQLITE_OK); }

private:
    sqlite3 *_db = nullptr;
};

// Blocks until the asynchronous build finishes; the failing-path tests expect VpnDatabaseException
// to come out of this call.
std::shared_ptr<VpnDatabase> open(const QString &path)
{
    return test::await(VpnDatabase::databaseBuilder(path).build());
}

} // namespace

class TestVpnDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newFileGetsSchemaAndVersionOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vpn.db"));
        auto db = open(path);
        QVERIFY(QFile::exists(path));
        QCOMPARE(db->path(), path);
        Inspector file(path);
        // user_version holds the schema version the builder stamps on the file.
        QCOMPARE(file.column("PRAGMA user_version"), QStringList {"1"});
        // The stored CREATE text is compared literally, so any change to column names, types,
        // quoting or spacing in the schema breaks this check.
        QCOMPARE(file.column("SELECT sql FROM sqlite_master WHERE name = 'Link'"),
                 QStringList {"CREATE TABLE `Link` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `title` TEXT NOT NULL, `url` TEXT NOT NULL)"});
        QCOMPARE(file.column("SELECT count(*) FROM Link"), QStringList {"0"});
        // With a single schema version the builder carries no migration steps.
        QVERIFY(VpnDatabase::databaseBuilder(path).migrations().empty());
    }

    void foreignKeysAreOnForTheOpenConnection()
    {
        QTemporaryDir dir;
        auto db = open(dir.filePath(QStringLiteral("vpn.db")));
        sqlite3_stmt *statement = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db->connection(), "PRAGMA foreign_keys", -1, &statement, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(statement, 0), 1);
        sqlite3_finalize(statement);
    }

    void versionOneFileKeepsItsRows()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vpn.db"));
        // Opening and releasing at once leaves a version 1 file with the schema and no rows.
        open(path).reset();
        {
            Inspector file(path);
            // Rows are written behind the object's back, so the second open must keep existing
            // data rather than recreate the table.
            file.exec("INSERT INTO Link (title, url) VALUES ('Home', 'vless://one'), ('Work', 'ss://two')");
        }
        auto db = open(path);
        Inspector file(path);
        QCOMPARE(file.column("SELECT title || '=' || url FROM Link ORDER BY id"), QStringList({"Home=vless://one", "Work=ss://two"}));
        QCOMPARE(file.column("PRAGMA user_version"), QStringList {"1"});
    }

    void newerVersionIsOpenedUnchanged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vpn.db"));
        {
            Inspector creator(path);
        }
        // A raw connection that may create the file writes an unrelated table and a version higher
        // than the builder's.
        sqlite3 *raw = nullptr;
        sqlite3_open(path.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "CREATE TABLE Other (x TEXT); PRAGMA user_version = 3;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);

        // The open must log a warning naming the version; ignoreMessage also fails the test if
        // that warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("schema version 3")));
        auto db = open(path);
        Inspector file(path);
        QCOMPARE(file.column("PRAGMA user_version"), QStringList {"3"});
        // Only Other is listed: the open neither adds Link nor drops tables from the newer file.
        QCOMPARE(file.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), QStringList {"Other"});
    }

    // Every start opens the file although nothing reads it: one that is not a database is moved aside,
    // bytes kept, and a new one takes its place.
    void fileThatIsNoDatabaseIsMovedAside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vpn.db"));
        // 23 bytes repeated 300 times gives 6900 bytes, later compared byte for byte with the
        // moved file.
        const QByteArray garbage = QByteArray("not a database at all, ").repeated(300);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();

        // The pattern checks only that the warning names a vpn.db.corrupt- target.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("moved it to .*vpn\\.db\\.corrupt-")));
        auto db = open(path);
        Inspector fresh(path);
        QCOMPARE(fresh.column("PRAGMA user_version"), QStringList {"1"});
        QCOMPARE(fresh.column("SELECT count(*) FROM Link"), QStringList {"0"});

        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("vpn.db.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The suffix must be eight digits, a dash and six digits, and exactly one such file may
        // exist.
        QVERIFY2(QRegularExpression(QStringLiteral("^vpn\\.db\\.corrupt-\\d{8}-\\d{6}$")).match(aside.first()).hasMatch(),
                 qPrintable(aside.first()));
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
    }

    // A folder that cannot be written still fails: the damaged file can neither move nor be replaced.
    void fileThatIsNoDatabaseInAReadOnlyFolderFails()
    {
        // The superuser ignores permission bits, so the folder would stay writable and the open
        // would not throw.
        if (geteuid() == 0)
            QSKIP("file permissions do not bind the superuser");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/vpn.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("garbage ").repeated(100));
        file.close();
        // Read and search only: the file inside can be opened, but no entry can be renamed or
        // created.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY_THROWS_EXCEPTION(VpnDatabaseException, open(folder + QStringLiteral("/vpn.db")));
        // Write permission comes back so QTemporaryDir can delete the tree; the listing then shows
        // the damaged file neither moved nor gained a neighbour.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList {"vpn.db"});
    }

    void unusablePathFails_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a directory in place of the file") << "vpn.db";
        QTest::newRow("inside a plain file") << "blocker/vpn.db";
    }

    void unusablePathFails()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        // Both rows share this layout: vpn.db is a directory and blocker an empty file, so one
        // path names a directory and the other needs a plain file to act as a folder.
        QDir(dir.path()).mkdir(QStringLiteral("vpn.db"));
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(VpnDatabaseException, open(dir.filePath(relative)));
    }
};

QTEST_GUILESS_MAIN(TestVpnDatabase)
#include "tst_vpn_database.moc"
