#include "features/vpn_old/data/VpnDatabase.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcVpnDb, "vovoruri.vpndb")

namespace vu {

namespace {

struct ConnectionCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;

void execute(sqlite3 *db, const char *statement)
{
    char *message = nullptr;
    if (sqlite3_exec(db, statement, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString reason = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw VpnDatabaseException(QStringLiteral("vpn.db: %1").arg(reason));
    }
}

int userVersion(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
        throw VpnDatabaseException(QStringLiteral("vpn.db: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    int version = 0;
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW)
        throw VpnDatabaseException(QStringLiteral("vpn.db: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    return version;
}

void setUserVersion(sqlite3 *db, int version)
{
    execute(db, QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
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
    const QString path = QFileInfo(_name).absoluteFilePath();

    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    ConnectionHandle db(raw);
    if (opened != SQLITE_OK) {
        const QString reason = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(opened));
        throw VpnDatabaseException(QStringLiteral("Cannot open %1: %2").arg(path, reason));
    }

    execute(db.get(), "PRAGMA foreign_keys = ON");

    const int version = userVersion(db.get());
    if (version == 0) {
        execute(db.get(), "BEGIN IMMEDIATE");
        try {
            execute(db.get(), VpnDatabase::kCreateLinkTable);
            setUserVersion(db.get(), VpnDatabase::kSchemaVersion);
            execute(db.get(), "COMMIT");
        } catch (...) {
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } else if (version < VpnDatabase::kSchemaVersion) {
        execute(db.get(), "BEGIN IMMEDIATE");
        try {
            for (const auto &migration : _migrations) {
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

    co_return std::shared_ptr<VpnDatabase>(new VpnDatabase(db.release(), path));
}

} // namespace vu
