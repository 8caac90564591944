#include "StoreFactory.h"

#include "PostgresDialect.h"
#include "Schema.h"
#include "SqlTestStore.h"
#include "SqliteDialect.h"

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

bool createLibrary(const QString &path, QString *error)
{
    if (PostgresDialect::isServerUri(path))
        return SqlTestStore::createTable(path, error);
    return createDatabase(path, {}, error);
}

} // namespace records
