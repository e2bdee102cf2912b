#pragma once

// This folder keeps the earlier generation's name, "vpn_old": users' machines hold its "vpn.db", which
// every start still creates or opens so that the file stays valid for a downgrade. No screen uses it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/errors/AppException.h"

struct sqlite3;

namespace vu {

class VpnDatabaseException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("VpnDatabaseException"); }
};

class VpnDatabaseBuilder;

// The key database of the earlier generation of the program. It is still created and opened at
// every start so that an existing file stays valid; nothing reads or writes it.
class VpnDatabase : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr const char *kCreateLinkTable =
        "CREATE TABLE IF NOT EXISTS `Link` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `title` TEXT NOT NULL, `url` TEXT NOT NULL)";

    ~VpnDatabase() override;

    static VpnDatabaseBuilder databaseBuilder(const QString &path);

    sqlite3 *connection() const { return _connection; }
    const QString &path() const { return _path; }

Q_SIGNALS:
    // Names of changed tables (nothing writes, so nothing is emitted).
    void changeListener(const QStringList &tables);

private:
    friend class VpnDatabaseBuilder;
    VpnDatabase(sqlite3 *connection, QString path);

    sqlite3 *_connection;
    QString _path;
};

// A schema step from one version to the next.
struct VpnDatabaseMigration
{
    int startVersion;
    int endVersion;
    std::function<void(sqlite3 *)> migrate;
};

class VpnDatabaseBuilder
{
public:
    explicit VpnDatabaseBuilder(QString name)
        : _name(std::move(name))
    {
    }

    const QString &name() const { return _name; }
    const std::vector<VpnDatabaseMigration> &migrations() const { return _migrations; }

    // Opens the file, creating it with the current schema when it is new. A file that is not a database is
    // moved aside ("vpn.db.corrupt-<timestamp>", bytes kept) and a new one created in its place. Throws
    // VpnDatabaseException when the file cannot be opened or created (a folder that cannot be written).
    QCoro::Task<std::shared_ptr<VpnDatabase>> build() const;

private:
    QString _name;
    std::vector<VpnDatabaseMigration> _migrations;
};

// Helper objects kept from the earlier generation; registered, never used.
class VpnPreferencesHelper
{
};

class InformationPreferencesHelper
{
};

} // namespace vu
