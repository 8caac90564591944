#include "Schema.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVariant>

namespace records {
namespace {

// Fills the empty database file at `path`; the reason on failure, else an empty text.
QString fillDatabase(const QString &path, const QList<QStringList> &rows)
{
    const QString name = QStringLiteral("korvane-create");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        bool ok = db.open();
        QSqlQuery query(db);
        ok = ok && db.transaction(); // one commit for the schema and all example rows
        for (const QString &statement : schemaStatements())
            ok = ok && query.exec(statement);
        for (const QStringList &row : rows) {
            ok = ok && query.prepare(QStringLiteral("INSERT INTO Commands VALUES (?, ?, ?, ?)"));
            for (const QString &value : row)
                query.addBindValue(value);
            ok = ok && query.exec();
        }
        ok = ok && db.commit();
        // Last, so that everything is in the main file when it is closed.
        ok = ok && query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.finish(); // the pragma's result row would keep the statement open
        if (!ok)
            error = query.lastError().text().isEmpty() ? db.lastError().text()
                                                       : query.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

void removeJournals(const QString &path)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

QStringList schemaStatements()
{
    return {
        QStringLiteral("CREATE TABLE Commands (CmdID TEXT, CommandDetail0 TEXT, "
                       "CommandDetail1 TEXT, Instructions TEXT)"),
        // Lookups ignore ASCII letter case, so the index does too.
        QStringLiteral("CREATE INDEX CmdID ON Commands (CmdID COLLATE NOCASE)"),
    };
}

text::CreationResult createDatabaseIfAbsent(const QString &path, const QList<QStringList> &rows)
{
    if (QFileInfo::exists(path))
        return {text::Creation::Exists, {}};
    QTemporaryFile building(path + QStringLiteral(".XXXXXX"));
    if (!building.open())
        return {text::Creation::Failed, building.errorString()};
    building.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString error = fillDatabase(building.fileName(), rows);
    removeJournals(building.fileName());
    if (!error.isEmpty())
        return {text::Creation::Failed, error};
    return text::linkIfAbsent(building.fileName(), path); // the temporary name goes with it
}

bool createDatabase(const QString &path, const QList<QStringList> &rows, QString *error)
{
    const text::CreationResult result = createDatabaseIfAbsent(path, rows);
    if (result.outcome == text::Creation::Exists)
        *error = QStringLiteral("%1 exists already").arg(path);
    else if (result.outcome == text::Creation::Failed)
        *error = result.reason;
    return result.outcome == text::Creation::Created;
}

} // namespace records
