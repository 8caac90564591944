/*
 * Builds UPDATE and DELETE statements whose WHERE clause pins the row key and each expected field
 * as stored, with values bound in the order their placeholders appear. Conditions come from
 * sqliteHolds or serverHolds, chosen by dialect. runOnce wraps a write in its own transaction
 * unless a batch owns one, and keeps only a change of exactly one row. A write that matched no row
 * goes to classifyMiss, which reads the row again to tell a vanished record from one changed
 * elsewhere.
 */
#include "ConditionalWrite.h"

#include "ServerErrors.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {
namespace {

// The field's column name, quoted for the target's dialect.
QString name(const WriteTarget &target, Field field)
{
    return quotedName(target.dialect, columnName(field));
}

QString table(const WriteTarget &target)
{
    return quotedName(target.dialect, QStringLiteral("Commands"));
}

// QPSQL prepares on the server, so a statement the table cannot take fails here already.
bool prepare(QSqlQuery &query, const QString &sql, Dialect dialect, QString *error)
{
    if (query.prepare(sql))
        return true;
    *error = sqlErrorText(query.lastError(), dialect);
    if (error->isEmpty()) // Qt gives no text when the connection is not open
        *error = QStringLiteral("The connection to the test database is not open.");
    return false;
}

QString condition(const WriteTarget &target, const QList<FieldValue> &expected, QVariantList *binds)
{
    // The key term comes first, so the caller must already have bound the row key before the
    // expected fields' values: runUpdate appends update.row just before calling this, and
    // runDelete starts its binds with the row.
    QStringList terms{target.keyColumn + QStringLiteral(" = ?")};
    for (const FieldValue &value : expected)
        terms.append(holdsStored(target, name(target, value.field), value.stored, binds));
    return terms.join(QStringLiteral(" AND "));
}

void bindAll(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

// Qt binds a null byte array as NULL.
QVariant boundBytes(const QByteArray &bytes)
{
    // An empty array is bound instead, so a comparison with an empty stored value meets x'' rather
    // than NULL, which never compares equal.
    return bytes.isNull() ? QVariant(QByteArray("")) : QVariant(bytes);
}

QString sqliteHolds(const QString &column, const StoredField &value, QVariantList *binds)
{
    using Kind = StoredField::Kind;
    // An expected null matches a NULL column or a text value of no bytes, so NULL and '' count as
    // one value.
    if (value.kind == Kind::Null)
        return QStringLiteral("(%1 IS NULL OR (typeof(%1) = 'text' AND CAST(%1 AS BLOB) = x''))")
            .arg(column);
    // Reals are compared as numbers, with their stored type checked, so an integer column value
    // never matches an expected real.
    if (value.kind == Kind::Real) {
        binds->append(value.real);
        return QStringLiteral("(typeof(%1) = 'real' AND %1 = ?)").arg(column);
    }
    // Every other kind compares both the stored type name and the raw bytes, so a text value never
    // matches an integer or blob whose bytes are the same.
    const QString type = value.kind == Kind::Blob      ? QStringLiteral("blob")
                         : value.kind == Kind::Integer ? QStringLiteral("integer")
                                                       : QStringLiteral("text");
    binds->append(boundBytes(value.bytes));
    return QStringLiteral("(typeof(%1) = '%2' AND CAST(%1 AS BLOB) = ?)").arg(column, type);
}

QString serverHolds(const WriteTarget &target, const QString &column, const StoredField &value,
                    QVariantList *binds)
{
    // Here too NULL and '' are one value; the C collation compares bytes, so no column collation
    // can make another text equal to ''.
    if (value.kind == StoredField::Kind::Null)
        return QStringLiteral("(%1 IS NULL OR %1 COLLATE \"C\" = '')").arg(column);
    // In a SQL_ASCII database convert_to hands back the column's bytes as they are, so they are
    // compared with the expected bytes directly.
    if (target.serverBytes) {
        binds->append(boundBytes(value.bytes));
        return QStringLiteral("convert_to(%1, 'SQL_ASCII') = ?").arg(column);
    }
    // The cast fixes the placeholder's type as text, and the C collation makes the comparison byte
    // by byte.
    binds->append(shownText(value));
    return QStringLiteral("%1 COLLATE \"C\" = CAST(? AS text)").arg(column);
}

// The stored Test ID among the expected fields, if any; planUpdate always puts one there.
std::optional<StoredField> expectedId(const QList<FieldValue> &expected)
{
    for (const FieldValue &value : expected) {
        if (value.field == Field::CmdID)
            return value.stored;
    }
    return std::nullopt;
}

// Why a conditional write changed no row: the row is gone, or it holds another test, or one
// of the expected fields was changed elsewhere.
WriteResult classifyMiss(const WriteTarget &target, RowId row, const std::optional<StoredField> &id,
                         QString *error)
{
    QVariantList binds;
    // With no expected ID the condition is always true, so only the row's absence can make the
    // result Gone.
    const QString holds =
        id ? holdsStored(target, name(target, Field::CmdID), *id, &binds) : QStringLiteral("1 = 1");
    QSqlQuery query(target.db);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(holds, table(target), target.keyColumn));
    bindAll(query, binds);
    query.addBindValue(row);
    if (!query.exec()) {
        *error = sqlErrorText(query.lastError(), target.dialect);
        return WriteResult::Failed;
    }
    // No row under that key, or a row whose Test ID no longer matches (false or NULL), means the
    // record is gone. A row that still holds its ID was changed in another expected field, hence
    // Conflict.
    if (!query.next() || !query.value(0).toBool())
        return WriteResult::Gone;
    return WriteResult::Conflict;
}

// In a batch the batch's commit or rollback decides what is kept; a refused write makes
// the batch fail as a whole.
WriteResult runInBatch(QSqlQuery &query, Dialect dialect, QString *error)
{
    if (!query.exec()) {
        *error = sqlErrorText(query.lastError(), dialect);
        return WriteResult::Failed;
    }
    // The count is read before finish() releases the statement.
    const int changed = query.numRowsAffected();
    query.finish();
    if (changed == 1)
        return WriteResult::Changed;
    // Zero rows gives Gone, which the callers pass on to classifyMiss.
    return changed > 1 ? WriteResult::Conflict : WriteResult::Gone;
}

WriteResult runOnce(const WriteTarget &target, QSqlQuery &query, QString *error)
{
    if (target.inBatch)
        return runInBatch(query, target.dialect, error);
    // A copy of the handle, which shares the target's connection, so transaction calls can be made
    // although the target is const.
    QSqlDatabase db = target.db;
    if (!db.transaction()) {
        *error = sqlErrorText(db.lastError(), target.dialect);
        return WriteResult::Failed;
    }
    const bool ran = query.exec();
    // When exec fails, changed stays 0 and the error text is kept for the caller.
    const int changed = ran ? query.numRowsAffected() : 0;
    if (!ran)
        *error = sqlErrorText(query.lastError(), target.dialect);
    query.finish();
    // Only a successful exec that changed exactly one row is committed.
    if (ran && changed == 1) {
        if (db.commit())
            return WriteResult::Changed;
        *error = sqlErrorText(db.lastError(), target.dialect);
    }
    // Every other path rolls back, so a failure or a miss leaves no transaction open and nothing
    // written.
    db.rollback();
    // Reaching here with ran true and changed == 1 means the commit itself failed; its error is
    // already in *error.
    if (!ran || changed == 1)
        return WriteResult::Failed;
    // More than one row cannot match a key; should an engine let it, nothing was written.
    return changed > 1 ? WriteResult::Conflict : WriteResult::Gone;
}

} // namespace

QString columnName(Field field)
{
    return fieldNames().at(int(field)); // Field follows the table order
}

// The engine's own words; libpq's end with a line break.
QString sqlErrorText(const QSqlError &error, Dialect dialect)
{
    // Postgres errors go through serverErrorText. Other engines give their own text, trimmed,
    // falling back to Qt's text when the engine gave none.
    if (dialect == Dialect::Postgres)
        return serverErrorText(error);
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text() : text;
}

QVariant bindableText(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QString holdsStored(const WriteTarget &target, const QString &column, const StoredField &value,
                    QVariantList *binds)
{
    return target.dialect == Dialect::Sqlite ? sqliteHolds(column, value, binds)
                                             : serverHolds(target, column, value, binds);
}

// A field whose text is unchanged is left alone, whatever it holds: it is never rewritten.
RowUpdate planUpdate(RowId row, const TestRecord &read, const TestRecord &shown)
{
    RowUpdate update;
    update.row = row;
    // The Test ID as read is always expected. The loop below skips adding it again, so even when
    // the ID itself is edited it is expected only once, with its old value.
    update.expected.append({Field::CmdID, read.CmdID, storedAs(read, Field::CmdID)});
    for (const Field field : allFields) {
        if (fieldRef(shown, field) == fieldRef(read, field))
            continue;
        // Only the new text is written; the stored form is left empty.
        update.changes.append({field, fieldRef(shown, field), {}});
        if (field != Field::CmdID)
            update.expected.append({field, fieldRef(read, field), storedAs(read, field)});
    }
    return update;
}

WriteResult runUpdate(const WriteTarget &target, const RowUpdate &update, QString *error)
{
    // No statement is run at all.
    if (update.changes.isEmpty())
        return WriteResult::Changed; // nothing differs from what was read
    QStringList sets;
    QVariantList binds;
    for (const FieldValue &value : update.changes) {
        sets.append(name(target, value.field) + QStringLiteral(" = ?"));
        binds.append(bindableText(value.value));
    }
    // The bind order follows the SQL text: each SET value, then the row key, then the condition's
    // values from condition().
    binds.append(update.row);
    const QString where = condition(target, update.expected, &binds);
    QSqlQuery query(target.db);
    if (!prepare(query,
                 QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                     .arg(table(target), sets.join(QStringLiteral(", ")), where),
                 target.dialect, error))
        return WriteResult::Failed;
    bindAll(query, binds);
    const WriteResult result = runOnce(target, query, error);
    // From runOnce, Gone only means that no row matched; classifyMiss decides between Gone and
    // Conflict.
    if (result != WriteResult::Gone)
        return result;
    return classifyMiss(target, update.row, expectedId(update.expected), error);
}

WriteResult runDelete(const WriteTarget &target, RowId row, const TestRecord &expected,
                      QString *error)
{
    QList<FieldValue> values;
    // Every field is expected, so a delete is refused when any field was changed elsewhere since
    // it was read.
    for (const Field field : allFields)
        values.append({field, fieldRef(expected, field), storedAs(expected, field)});
    QVariantList binds{row};
    const QString where = condition(target, values, &binds);
    QSqlQuery query(target.db);
    if (!prepare(query, QStringLiteral("DELETE FROM %1 WHERE %2").arg(table(target), where),
                 target.dialect, error))
        return WriteResult::Failed;
    bindAll(query, binds);
    const WriteResult result = runOnce(target, query, error);
    if (result != WriteResult::Gone)
        return result;
    // The ID as read, so a row key reused by another test is classified as Gone.
    return classifyMiss(target, row, storedAs(expected, Field::CmdID), error);
}

bool endTransaction(QSqlDatabase db, Dialect dialect, bool commit, QString *error)
{
    if (commit ? db.commit() : db.rollback())
        return true;
    *error = sqlErrorText(db.lastError(), dialect);
    // After a refused commit or rollback, a further rollback is attempted so that no transaction
    // stays open; its result is not checked.
    db.rollback();
    return false;
}

} // namespace records
