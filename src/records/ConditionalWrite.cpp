#include "ConditionalWrite.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {
namespace {

QString condition(const QString &keyColumn, const QList<FieldValue> &expected)
{
    QStringList terms{keyColumn + QStringLiteral(" = ?")};
    for (const FieldValue &value : expected)
        terms.append(QStringLiteral("COALESCE(%1, '') = ?").arg(columnName(value.field)));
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
WriteResult classifyMiss(QSqlDatabase db, const QString &keyColumn, RowId row,
                         const std::optional<QString> &id, QString *error)
{
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT COALESCE(CmdID, '') FROM Commands WHERE %1 = ?").arg(keyColumn));
    query.addBindValue(row);
    if (!query.exec()) {
        *error = sqlErrorText(query.lastError());
        return WriteResult::Failed;
    }
    if (!query.next() || (id && query.value(0).toString() != *id))
        return WriteResult::Gone;
    return WriteResult::Conflict;
}

WriteResult runOnce(QSqlDatabase db, QSqlQuery &query, QString *error)
{
    if (!db.transaction()) {
        *error = sqlErrorText(db.lastError());
        return WriteResult::Failed;
    }
    const bool ran = query.exec();
    const int changed = ran ? query.numRowsAffected() : 0;
    if (!ran)
        *error = sqlErrorText(query.lastError());
    query.finish();
    if (ran && changed == 1) {
        if (db.commit())
            return WriteResult::Changed;
        *error = sqlErrorText(db.lastError());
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

QString sqlErrorText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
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

WriteResult runUpdate(QSqlDatabase db, const QString &keyColumn, const RowUpdate &update,
                      QString *error)
{
    if (update.changes.isEmpty())
        return WriteResult::Changed; // nothing differs from what was read
    QStringList sets;
    for (const FieldValue &value : update.changes)
        sets.append(columnName(value.field) + QStringLiteral(" = ?"));
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE Commands SET %1 WHERE %2")
                      .arg(sets.join(QStringLiteral(", ")), condition(keyColumn, update.expected)));
    for (const FieldValue &value : update.changes)
        query.addBindValue(bindableText(value.value));
    bindCondition(query, update.row, update.expected);
    const WriteResult result = runOnce(db, query, error);
    if (result != WriteResult::Gone)
        return result;
    return classifyMiss(db, keyColumn, update.row, expectedId(update.expected), error);
}

WriteResult runDelete(QSqlDatabase db, const QString &keyColumn, RowId row,
                      const TestRecord &expected, QString *error)
{
    QList<FieldValue> values;
    for (const Field field : allFields)
        values.append({field, fieldRef(expected, field)});
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("DELETE FROM Commands WHERE %1").arg(condition(keyColumn, values)));
    bindCondition(query, row, values);
    const WriteResult result = runOnce(db, query, error);
    if (result != WriteResult::Gone)
        return result;
    return classifyMiss(db, keyColumn, row, expected.CmdID, error);
}

} // namespace records
