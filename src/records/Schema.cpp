#include "Schema.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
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

QStringList fieldNames()
{
    return FieldNames;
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

namespace {

// On the server, a count of the transactions that changed Commands, each counted with its
// change, so that a window can tell in one small query that nothing changed. The function
// runs as the library's owner: writers need no right on the counter itself.
// - The counter is named with the schema of the table the trigger fired on, and the function
//   looks nowhere else first: a session's temporary table of the same name cannot take the
//   count away from the stations.
// - A row per server session, keyed by its process id and a mark the session takes at its
//   first change (a process id comes back for a later session, which must not share or wait
//   for the row of the one before): a transaction left open after a change locks rows of
//   its own only, and holds up no other station's writes.
// - Each changing transaction writes its session's row, so the rows' versions (xmin) tell
//   every change. Rows of sessions that ended, and the session's own rows of marks a reset
//   cleared, are removed, skipping any another transaction holds. Which sessions are alive
//   is read afresh: the server otherwise keeps its first answer for the rest of the
//   transaction. Only under read committed: a transaction reading one snapshot throughout
//   would fail on rows another removed meanwhile.
// - Once per transaction (its 64-bit id kept in the row): an import of 100,000 rows would
//   otherwise leave as many versions of the row.
// - A table name of its own: a station of an earlier version, which read a counter of one
//   row, finds none here and reads the library in full.
// - The trigger fires in every replication role: a writer in the replica role (a restore
//   with triggers disabled) changes the table all the same.
// - A counter dropped by hand leaves the table writable; windows then read it whole.
// - Every station account may read the count, which tells nothing but that tests changed.
QString serverCountFunction()
{
    return QStringLiteral("CREATE OR REPLACE FUNCTION \"CommandsChanged\"() RETURNS trigger "
                          "LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, "
                          "pg_temp AS $$%1$$")
        .arg(serverCountBody());
}

QStringList serverChangeCounter()
{
    return {
        QStringLiteral("CREATE TABLE \"CommandsSessionChanges\" (\"Session\" integer, "
                       "\"Mark\" text, \"Transaction\" bigint NOT NULL, \"Changes\" bigint NOT "
                       "NULL, PRIMARY KEY (\"Session\", \"Mark\"))"),
        QStringLiteral("GRANT SELECT ON \"CommandsSessionChanges\" TO PUBLIC"),
        serverCountFunction(),
        QStringLiteral("CREATE TRIGGER \"CommandsChanged\" AFTER INSERT OR UPDATE OR DELETE OR "
                       "TRUNCATE ON \"Commands\" FOR EACH STATEMENT EXECUTE FUNCTION "
                       "\"CommandsChanged\"()"),
        QStringLiteral("ALTER TABLE \"Commands\" ENABLE ALWAYS TRIGGER \"CommandsChanged\""),
    };
}

} // namespace

QString serverCountBody()
{
    return QStringLiteral(
        "DECLARE "
        "counter text := format('%I.\"CommandsSessionChanges\"', TG_TABLE_SCHEMA); "
        "session_mark text := current_setting('korvane.counter_mark', true); BEGIN "
        "IF to_regclass(counter) IS NULL THEN RETURN NULL; END IF; "
        "IF coalesce(session_mark, '') = '' THEN session_mark := "
        "set_config('korvane.counter_mark', clock_timestamp()::text, false); END IF; "
        "EXECUTE format('INSERT INTO %s AS k (\"Session\", \"Mark\", \"Transaction\", "
        "\"Changes\") VALUES (pg_backend_pid(), $1, txid_current(), 1) ON CONFLICT "
        "(\"Session\", \"Mark\") DO UPDATE SET \"Transaction\" = txid_current(), \"Changes\" = "
        "k.\"Changes\" + 1 WHERE k.\"Transaction\" <> txid_current()', counter) USING "
        "session_mark; "
        "IF current_setting('transaction_isolation') <> 'read committed' THEN RETURN NULL; "
        "END IF; "
        "PERFORM pg_stat_clear_snapshot(); "
        "EXECUTE format('DELETE FROM %1$s WHERE (\"Session\", \"Mark\") IN (SELECT "
        "\"Session\", \"Mark\" FROM %1$s WHERE \"Session\" NOT IN (SELECT pid FROM "
        "pg_stat_activity WHERE pid IS NOT NULL) OR (\"Session\" = pg_backend_pid() AND "
        "\"Mark\" <> $1) FOR UPDATE SKIP LOCKED)', counter) USING session_mark; "
        "RETURN NULL; END");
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
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", "))),
        QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
            .arg(quotedName(dialect, IndexName), table, key),
    };
    if (dialect == Dialect::Postgres)
        statements += serverChangeCounter();
    return statements;
}

text::CreationResult createDatabaseIfAbsent(const QString &path, const QList<QStringList> &rows)
{
    if (QFileInfo::exists(path))
        return {text::Creation::Exists, {}};
    // The engine opens files by name, journals beside them: in the shared station folder
    // another operator could swap such a name for a link to one of ours. So the database is
    // built in a private folder, and only its bytes are placed under the station's name.
    QTemporaryDir building;
    if (!building.isValid())
        return {text::Creation::Failed, building.errorString()};
    const QString built = building.filePath(QStringLiteral("library.db"));
    if (const QString error = fillDatabase(built, rows); !error.isEmpty())
        return {text::Creation::Failed, error};
    QFile file(built);
    if (!file.open(QIODevice::ReadOnly))
        return {text::Creation::Failed, file.errorString()};
    return text::createIfAbsent(path, file.readAll());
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
