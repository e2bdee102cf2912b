/*
 * Opens or creates the SQLite file at a builder's path and brings it to kSchemaVersion.
 * openCurrent turns on foreign keys and reads user_version. A file at version 0 gets the Link
 * table and the version stamp in one transaction, an older one runs the builder's migrations in
 * one transaction, and a newer one is left as it is. build() resolves the path and calls
 * openCurrent; when SQLite reports the file as not a database or corrupt, it moves the file aside
 * and tries once more. The connection is closed on every throw until build() hands it to
 * VpnDatabase, whose destructor closes it.
 */
#include "features/vpn_old/data/VpnDatabase.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include "core/platform/DamagedFile.h"

Q_LOGGING_CATEGORY(lcVpnDb, "vovoruri.vpndb")

namespace vu {

namespace {

// The deleter lets openCurrent and build() throw at any step without leaking the connection;
// release() is the only way ownership leaves the handle.
struct ConnectionCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;

// A file SQLite will not read as a database: not one at all, or damaged beyond reading.
class NotADatabaseException : public VpnDatabaseException
{
public:
    using VpnDatabaseException::VpnDatabaseException;
};

// Picks the exception type from the connection's last error code: NOTADB and CORRUPT give
// NotADatabaseException, which build() catches to replace the file; any other code ends the open.
[[noreturn]] void fail(sqlite3 *db, const QString &reason)
{
    const int code = sqlite3_errcode(db);
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
        throw NotADatabaseException(QStringLiteral("vpn.db: %1").arg(reason));
    throw VpnDatabaseException(QStringLiteral("vpn.db: %1").arg(reason));
}

void execute(sqlite3 *db, const char *statement)
{
    char *message = nullptr;
    // On failure sqlite3_exec allocates the message, which is freed before throwing; when it is
    // null, the connection's own error text is used.
    if (sqlite3_exec(db, statement, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString reason = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        fail(db, reason);
    }
}

// A fresh file reads 0 here; anything other than one row throws.
int userVersion(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
        fail(db, QString::fromUtf8(sqlite3_errmsg(db)));
    int version = 0;
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    // Finalized before the possible throw so the statement is released on both paths.
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW)
        fail(db, QString::fromUtf8(sqlite3_errmsg(db)));
    return version;
}

void setUserVersion(sqlite3 *db, int version)
{
    execute(db, QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
}

// Opens (or creates) the file and brings its schema to the current version.
ConnectionHandle openCurrent(const QString &path, const std::vector<VpnDatabaseMigration> &migrations)
{
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Wrapped at once, since SQLite can hand back a connection even when the open fails, so that
    // connection is closed as well.
    ConnectionHandle db(raw);
    if (opened != SQLITE_OK) {
        // raw is null only when SQLite could not allocate a connection, so the text comes from the
        // result code instead.
        const QString reason = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(opened));
        throw VpnDatabaseException(QStringLiteral("Cannot open %1: %2").arg(path, reason));
    }

    // This setting belongs to the connection, not the file, so it is set on every open.
    execute(db.get(), "PRAGMA foreign_keys = ON");

    const int version = userVersion(db.get());
    // Creating the table and stamping the version in one transaction means a failure leaves the
    // file at 0, and the next start tries again.
    if (version == 0) {
        execute(db.get(), "BEGIN IMMEDIATE");
        try {
            execute(db.get(), VpnDatabase::kCreateLinkTable);
            setUserVersion(db.get(), VpnDatabase::kSchemaVersion);
            execute(db.get(), "COMMIT");
        } catch (...) {
            // Run directly rather than through execute so that a failed rollback cannot replace
            // the exception being rethrown.
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } else if (version < VpnDatabase::kSchemaVersion) {
        execute(db.get(), "BEGIN IMMEDIATE");
        try {
            // With kSchemaVersion at 1 and the version above 0 ruled out, this branch runs only
            // for a negative stored version.
            for (const auto &migration : migrations) {
                if (migration.startVersion >= version && migration.endVersion <= VpnDatabase::kSchemaVersion)
                    migration.migrate(db.get());
            }
            setUserVersion(db.get(), VpnDatabase::kSchemaVersion);
            execute(db.get(), "COMMIT");
        } catch (...) {
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } else if (version > VpnDatabase::kSchemaVersion) {
        // Written by a newer program: open it as it is and change nothing.
        qCWarning(lcVpnDb) << "vpn.db has schema version" << version << "newer than" << VpnDatabase::kSchemaVersion
                           << "- opened unchanged";
    }
    return db;
}

} // namespace

VpnDatabase::VpnDatabase(sqlite3 *connection, QString path)
    : _connection(connection)
    , _path(std::move(path))
{
}

VpnDatabase::~VpnDatabase()
{
    sqlite3_close_v2(_connection);
}

VpnDatabaseBuilder VpnDatabase::databaseBuilder(const QString &path)
{
    return VpnDatabaseBuilder(path);
}

QCoro::Task<std::shared_ptr<VpnDatabase>> VpnDatabaseBuilder::build() const
{
    // Made absolute so that both the moved-aside name and VpnDatabase::path() do not depend on the
    // working folder.
    const QString path = QFileInfo(_name).absoluteFilePath();
    ConnectionHandle db;
    try {
        db = openCurrent(path, _migrations);
    } catch (const NotADatabaseException &e) {
        // Nothing reads the file, but every start opens it: a damaged one must not end every start. Its
        // bytes are kept beside it, and a new database takes its place. A folder that cannot be written
        // still ends start-up, below or here.
        const QString aside = moveDamagedFileAside(path);
        // An empty result means the file stayed where it was; the original message is kept in the
        // thrown text.
        if (aside.isEmpty())
            throw VpnDatabaseException(QStringLiteral("%1 (and it cannot be moved aside)").arg(e.message()));
        qCWarning(lcVpnDb).noquote() << e.message() << "- moved it to" << aside << "and created a new one";
        // The second attempt is not guarded, so any failure here, including another
        // not-a-database, leaves build().
        db = openCurrent(path, _migrations);
    }
    co_return std::shared_ptr<VpnDatabase>(new VpnDatabase(db.release(), path));
}

} // namespace vu
