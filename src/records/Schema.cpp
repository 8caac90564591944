#include "Schema.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {

namespace {

const QString TableName = QStringLiteral("Commands");
const QString IndexName = QStringLiteral("CmdID");
const QStringList FieldNames{QStringLiteral("CmdID"), QStringLiteral("CommandDetail0"),
                             QStringLiteral("CommandDetail1"), QStringLiteral("Instructions")};

} // namespace

// SQLite keeps the names bare, as files made before the server existed have them.
QString quotedName(Dialect dialect, const QString &name)
{
    return dialect == Dialect::Sqlite ? name : QLatin1Char('"') + name + QLatin1Char('"');
}

QStringList quotedFields(Dialect dialect)
{
    QStringList fields;
    for (const QString &name : FieldNames)
        fields.append(quotedName(dialect, name));
    return fields;
}

QString serverRowColumn()
{
    return quotedName(Dialect::Postgres, QStringLiteral("RowID"));
}

// Folding under the "C" collation changes ASCII letters only, as SQLite's NOCASE does,
// whatever locale the server's database was created with.
QString serverLookupKey(const QString &operand)
{
    return QStringLiteral("lower(%1 COLLATE \"C\")").arg(operand);
}

QStringList schemaStatements(Dialect dialect)
{
    const QString table = quotedName(dialect, TableName);
    QStringList columns;
    // On the server the stored order is an identity column; SQLite has its rowid.
    if (dialect == Dialect::Postgres)
        columns.append(serverRowColumn() + QStringLiteral(" bigint GENERATED ALWAYS AS "
                                                          "IDENTITY PRIMARY KEY"));
    const QString type =
        dialect == Dialect::Sqlite ? QStringLiteral(" TEXT") : QStringLiteral(" text");
    for (const QString &field : quotedFields(dialect))
        columns.append(field + type);
    // Lookups ignore ASCII letter case, so the index does too.
    const QString key = dialect == Dialect::Sqlite
                            ? QStringLiteral("CmdID COLLATE NOCASE")
                            : serverLookupKey(quotedName(dialect, FieldNames.first()));
    return {
        QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", "))),
        QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
            .arg(quotedName(dialect, IndexName), table, key),
    };
}

bool createDatabase(const QString &path, const QList<QStringList> &rows, QString *error)
{
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 exists already").arg(path);
        return false;
    }
    const QString name = QStringLiteral("korvane-create");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : schemaStatements())
            ok = ok && query.exec(statement);
        ok = ok && query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.finish();              // the pragma's result row would keep the statement open
        ok = ok && db.transaction(); // one commit for all example rows
        for (const QStringList &row : rows) {
            query.prepare(QStringLiteral("INSERT INTO Commands VALUES (?, ?, ?, ?)"));
            for (const QString &value : row)
                query.addBindValue(value);
            ok = ok && query.exec();
        }
        ok = ok && db.commit();
        if (!ok)
            *error = query.lastError().text().isEmpty() ? db.lastError().text()
                                                        : query.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace records
