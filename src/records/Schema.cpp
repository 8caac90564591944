#include "Schema.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {

QStringList schemaStatements()
{
    return {
        QStringLiteral("CREATE TABLE Commands (CmdID TEXT, CommandDetail0 TEXT, "
                       "CommandDetail1 TEXT, Instructions TEXT)"),
        // Lookups ignore ASCII letter case, so the index does too.
        QStringLiteral("CREATE INDEX CmdID ON Commands (CmdID COLLATE NOCASE)"),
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
