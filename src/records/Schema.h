#pragma once

#include "settings/AtomicFile.h"

#include <QStringList>

namespace records {

// The one definition of table Commands and its index CmdID, used by the code that checks a
// database and by the station set-up that creates an empty one.
QStringList schemaStatements();

// Creates a new database file with the schema (and the given example rows) only if no file
// of that name exists at the moment of creation. It is built under a temporary name and
// linked under `path` once complete; a failed creation leaves nothing behind.
text::CreationResult createDatabaseIfAbsent(const QString &path, const QList<QStringList> &rows);
// The same; a file that exists already is a failure.
bool createDatabase(const QString &path, const QList<QStringList> &rows, QString *error);

} // namespace records
