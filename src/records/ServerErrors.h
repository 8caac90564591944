#pragma once

#include <QString>

class QSqlError;

namespace records {

// A PostgreSQL server's error told in this program's words, chosen by its SQLSTATE: what
// happened and what the user can do, never the server's raw text (its context lines, tuple
// numbers, Qt's "Unable to free statement"), which goes to the log (korvane.records) for
// whoever looks into it. A message raised on purpose by the library's keeper (RAISE EXCEPTION in a
// trigger) is quoted, as it is written for the users.
QString serverErrorText(const QSqlError &error);

} // namespace records
