#pragma once

#include "settings/AtomicFile.h"

#include <QStringList>

namespace records {

enum class Dialect { Sqlite, Postgres };

// The one definition of table Commands and its index CmdID, used by the code that checks a
// database and by the set-up tools that create an empty one, in either engine's dialect.
QStringList schemaStatements(Dialect dialect = Dialect::Sqlite);
// The four text fields in their table order, bare and quoted as names for the dialect.
QStringList fieldNames();
QStringList quotedFields(Dialect dialect);
QString quotedName(Dialect dialect, const QString &name);
// On the server: the row identity column that keeps the stored order, and the expression the
// CmdID index holds, which every lookup must use so that the index serves it.
QString serverRowColumn();
QString serverLookupKey(const QString &operand);

// The body of the server's change-count trigger function, as `create` installs it: a window
// trusts the count only while the function is this one.
QString serverCountBody();

// Creates a new database file with the schema (and the given example rows) only if no file
// of that name exists at the moment of creation. It is built under a temporary name and
// linked under `path` once complete; a failed creation leaves nothing behind.
text::CreationResult createDatabaseIfAbsent(const QString &path, const QList<QStringList> &rows);
// The same; a file that exists already is a failure.
bool createDatabase(const QString &path, const QList<QStringList> &rows, QString *error);

} // namespace records
