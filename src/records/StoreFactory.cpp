#include "StoreFactory.h"

#include "PostgresTestStore.h"
#include "Schema.h"
#include "SqliteTestStore.h"

namespace records {

std::unique_ptr<TestStore> makeTestStore(const QString &path)
{
    if (PostgresTestStore::isServerUri(path))
        return std::make_unique<PostgresTestStore>();
    return std::make_unique<SqliteTestStore>();
}

bool createLibrary(const QString &path, QString *error)
{
    if (PostgresTestStore::isServerUri(path))
        return PostgresTestStore::createTable(path, error);
    return createDatabase(path, {}, error);
}

} // namespace records
