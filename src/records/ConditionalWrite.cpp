#include "ConditionalWrite.h"

#include "ServerErrors.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {
namespace {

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

QString condition(const WriteTarget &target, const QList<FieldValue> &expected)
{
    QStringList terms{target.keyColumn + QStringLiteral(" = ?")};
    for (const FieldValue &value : expected)
        terms.append(QStringLiteral("COALESCE(%1, '') = ?").arg(name(target, value.field)));
    return terms.join(QStringLiteral(" AND "));
}

void bindCondition(QSqlQuery &query, RowId row, const QList<FieldValue> &expected)
{
    query.addBindValue(row);
    for (const FieldValue &value : expected)
        query.addBindValue(bindableText(value.value));
}

std::optional<QString> expectedId(const QList<FieldValue> &expected)
{
    for (const FieldValue &value : expected) {
        if (value.field == Field::CmdID)
            return value.value;
    }
    return std::nullopt;
}

// Why a conditional write changed no row: the row is gone, or it holds another test, or one
// of the expected fields was changed elsewhere.
WriteResult classifyMiss(const WriteTarget &target, RowId row, const std::optional<QString> &id,
                         QString *error)
{
    QSqlQuery query(target.db);
    query.prepare(QStringLiteral("SELECT COALESCE(%1, '') FROM %2 WHERE %3 = ?")
                      .arg(name(target, Field::CmdID), table(target), target.keyColumn));
    query.addBindValue(row);
    if (!query.exec()) {
        *error = sqlErrorText(query.lastError(), target.dialect);
        return WriteResult::Failed;
    }
    if (!query.next() || (id && query.value(0).toString() != *id))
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
    const int changed = query.numRowsAffected();
    query.finish();
    if (changed == 1)
        return WriteResult::Changed;
    return changed > 1 ? WriteResult::Conflict : WriteResult::Gone;
}

WriteResult runOnce(const WriteTarget &target, QSqlQuery &query, QString *error)
{
    if (target.inBatch)
        return runInBatch(query, target.dialect, error);
    QSqlDatabase db = target.db;
    if (!db.transaction()) {
        *error = sqlErrorText(db.lastError(), target.dialect);
        return WriteResult::Failed;
    }
    const bool ran = query.exec();
    const int changed = ran ? query.numRowsAffected() : 0;
    if (!ran)
        *error = sqlErrorText(query.lastError(), target.dialect);
    query.finish();
    if (ran && changed == 1) {
        if (db.commit())
            return WriteResult::Changed;
        *error = sqlErrorText(db.lastError(), target.dialect);
    }
    db.rollback();
    if (!ran || changed == 1)
        return WriteResult::Failed;
    // More than one row cannot match a key; should an engine let it, nothing was written.
    return changed > 1 ? WriteResult::Conflict : WriteResult::Gone;
}

} // namespace

QString columnName(Field field)
{
    switch (field) {
    case Field::CmdID:
        return QStringLiteral("CmdID");
    case Field::CommandDetail0:
        return QStringLiteral("CommandDetail0");
    case Field::CommandDetail1:
        return QStringLiteral("CommandDetail1");
    case Field::Instructions:
        break;
    }
    return QStringLiteral("Instructions");
}

// The engine's own words; libpq's end with a line break.
QString sqlErrorText(const QSqlError &error, Dialect dialect)
{
    if (dialect == Dialect::Postgres)
        return serverErrorText(error);
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text() : text;
}

QVariant bindableText(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

RowUpdate planUpdate(RowId row, const TestRecord &read, const TestRecord &shown)
{
    RowUpdate update;
    update.row = row;
    update.expected.append({Field::CmdID, read.CmdID});
    for (const Field field : allFields) {
        if (fieldRef(shown, field) == fieldRef(read, field))
            continue;
        update.changes.append({field, fieldRef(shown, field)});
        if (field != Field::CmdID)
            update.expected.append({field, fieldRef(read, field)});
    }
    return update;
}

WriteResult runUpdate(const WriteTarget &target, const RowUpdate &update, QString *error)
{
    if (update.changes.isEmpty())
        return WriteResult::Changed; // nothing differs from what was read
    QStringList sets;
    for (const FieldValue &value : update.changes)
        sets.append(name(target, value.field) + QStringLiteral(" = ?"));
    QSqlQuery query(target.db);
    if (!prepare(query,
                 QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                     .arg(table(target), sets.join(QStringLiteral(", ")),
                          condition(target, update.expected)),
                 target.dialect, error))
        return WriteResult::Failed;
    for (const FieldValue &value : update.changes)
        query.addBindValue(bindableText(value.value));
    bindCondition(query, update.row, update.expected);
    const WriteResult result = runOnce(target, query, error);
    if (result != WriteResult::Gone)
        return result;
    return classifyMiss(target, update.row, expectedId(update.expected), error);
}

WriteResult runDelete(const WriteTarget &target, RowId row, const TestRecord &expected,
                      QString *error)
{
    QList<FieldValue> values;
    for (const Field field : allFields)
        values.append({field, fieldRef(expected, field)});
    QSqlQuery query(target.db);
    if (!prepare(
            query,
            QStringLiteral("DELETE FROM %1 WHERE %2").arg(table(target), condition(target, values)),
            target.dialect, error))
        return WriteResult::Failed;
    bindCondition(query, row, values);
    const WriteResult result = runOnce(target, query, error);
    if (result != WriteResult::Gone)
        return result;
    return classifyMiss(target, row, expected.CmdID, error);
}

bool endTransaction(QSqlDatabase db, Dialect dialect, bool commit, QString *error)
{
    if (commit ? db.commit() : db.rollback())
        return true;
    *error = sqlErrorText(db.lastError(), dialect);
    db.rollback();
    return false;
}

} // namespace records
