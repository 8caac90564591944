/*
 * Chooses the SQL engine for a database path: a path that PostgresDialect::isServerUri accepts
 * gets the Postgres dialect, any other the SQLite one. Making a store, loading a driver and
 * creating a library all branch on that one test.
 */
#include "StoreFactory.h"

#include "PostgresDialect.h"
#include "Schema.h"
#include "SqlTestStore.h"
#include "SqliteDialect.h"

#include <QSqlDatabase>
#include <atomic>

namespace records {

std::unique_ptr<SqlDialect> dialectFor(const QString &path)
{
    if (PostgresDialect::isServerUri(path))
        return std::make_unique<PostgresDialect>();
    return std::make_unique<SqliteDialect>();
}

std::unique_ptr<TestStore> makeTestStore(const QString &path)
{
    return std::make_unique<SqlTestStore>(dialectFor(path));
}

void loadDriverFor(const QString &path)
{
    // Each call takes its own number, so the names of throwaway connections made on different
    // threads never clash; the atomic keeps that increment free of races.
    static std::atomic<int> counter{0};
    const QString driver = dialectFor(path)->driver();
    if (!QSqlDatabase::isDriverAvailable(driver))
        return; // the open that needs it says so
    const QString name = QStringLiteral("korvane-driver-load-%1").arg(counter++);
    QSqlDatabase::addDatabase(driver, name); // the driver is made, and its plugin loaded
    QSqlDatabase::removeDatabase(name);
}

bool createLibrary(const QString &path, QString *error)
{
    if (PostgresDialect::isServerUri(path))
        return SqlTestStore::createTable(path, error);
    return createDatabase(path, {}, error);
}

} // namespace records
