#pragma once

#include "Schema.h"
#include "TestStore.h"

#include <QSqlDatabase>

class QSqlError;

namespace records {

// Writes made on what a window read, in portable SQL with bound parameters, so that every
// engine's store runs the same statements; only the quoting of names and the row key column
// differ ("rowid" in SQLite, the identity column "RowID" on the server). Fields are compared
// as stored: SQLite's type and bytes, the server's text under the "C" collation (its bytes
// in a SQL_ASCII database), so that no collation of the column makes two different texts
// equal; NULL and the empty text are one value.

QString columnName(Field field);
// What the engine said, for the user. A server's error is told in this program's words by
// its SQLSTATE (serverErrorText); its own text is logged only (korvane.records).
QString sqlErrorText(const QSqlError &error, Dialect dialect);
// The text a field is written with: a null text is written as '' rather than NULL.
QVariant bindableText(const QString &value);

// The write that stores the shown record: only the fields whose text differs from what was
// read, each expected to hold what was read, and the Test ID as read always expected, so a
// row key reused by another test never takes the write. No changes when nothing differs.
RowUpdate planUpdate(RowId row, const TestRecord &read, const TestRecord &shown);

// Where a write runs. keyColumn is written into the SQL as given (quoted for the dialect).
// Inside a batch the write joins the batch's transaction, which decides what is kept; a
// write that misses its row changes nothing there either.
struct WriteTarget
{
    QSqlDatabase db;
    Dialect dialect = Dialect::Sqlite;
    QString keyColumn;
    bool inBatch = false;
    bool serverBytes = false; // a server database that keeps text as bytes (SQL_ASCII)
};

// The condition that `column` (quoted) holds `value` as stored; its values go to `binds`.
QString holdsStored(const WriteTarget &target, const QString &column, const StoredField &value,
                    QVariantList *binds);

// Outside a batch each runs in one transaction and commits only when exactly one row was
// changed.
WriteResult runUpdate(const WriteTarget &target, const RowUpdate &update, QString *error);
WriteResult runDelete(const WriteTarget &target, RowId row, const TestRecord &expected,
                      QString *error);

// Ends a transaction; false with `error` set when the engine refuses. A refused commit is
// rolled back, so no transaction stays open.
bool endTransaction(QSqlDatabase db, Dialect dialect, bool commit, QString *error);

} // namespace records
