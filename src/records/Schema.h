#pragma once

#include <QStringList>

namespace records {

// The one definition of table Commands and its index CmdID, used by the code that checks a
// database and by the station set-up that creates an empty one.
QStringList schemaStatements();
// Creates a new database file with the schema (and the given example rows); fails if the
// file exists.
bool createDatabase(const QString &path, const QList<QStringList> &rows, QString *error);

} // namespace records
