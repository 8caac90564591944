/*
 * Keeps test records in an SQLite file through a Qt connection that each store registers under its
 * own name. open checks the file, opens it as a URI with a busy time-out, and refuses a view or a
 * table without the four columns; only then does it switch the file to WAL. Failures return false
 * or nullopt and leave their text in m_error through fail. findRow needs the CmdID index, checked
 * once per open. Each write first checks that the path still names the file that was opened;
 * beginBatch and endBatch open and end a transaction, and writeTarget passes the batch flag on.
 */
#include "SqliteTestStore.h"

#include "ConditionalWrite.h"
#include "settings/BoundedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <sys/stat.h>

namespace records {
namespace {

QString nextConnectionName()
{
    // Qt keeps connections by name across the process, and adding a name that is in use replaces
    // that connection. The atomic counter gives each store its own name, even when stores are made
    // on different threads.
    static std::atomic<int> counter{0};
    return QStringLiteral("korvane-tests-%1").arg(counter++);
}

// NULL reads as empty; empty text is written as '' rather than NULL.
QString text(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

QString queryError(const QSqlQuery &query)
{
    return sqlErrorText(query.lastError());
}

// Device and inode name the file itself, not its path. If the file is removed, or another file is
// put at the path, the pair differs or stat fails and gives nullopt.
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(info.st_dev, info.st_ino);
}

QString databaseFileError(const QString &path, const text::FileCheck &check)
{
    if (check.status == text::FileStatus::Missing)
        return QStringLiteral("The test database %1 does not exist. Check line 1 of "
                              "CommandsPos.ini.")
            .arg(path);
    return QStringLiteral("The test database %1 cannot be used: %2. Check line 1 of "
                          "CommandsPos.ini.")
        .arg(path, check.reason);
}

// "table", "view", or empty when the database has nothing named Commands.
QString commandsObjectType(QSqlQuery &query)
{
    // COLLATE NOCASE, because SQLite matches object names without regard to case, so a view named
    // commands is found as well.
    if (!query.exec(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'Commands' "
                                   "COLLATE NOCASE")) ||
        !query.next())
        return {};
    const QString type = query.value(0).toString();
    // The caller runs its next statement on this same query object, so this result set is released
    // first.
    query.finish();
    return type;
}

} // namespace

// Only the name is set here; no connection exists until open adds it.
SqliteTestStore::SqliteTestStore() : m_connection(nextConnectionName()) {}

SqliteTestStore::~SqliteTestStore()
{
    // Removes the connection registered under m_connection, so a later store cannot find it.
    close();
}

// Records the message and returns false, so that a caller can write return fail(...).
bool SqliteTestStore::fail(const QString &message)
{
    m_error = message;
    return false;
}

QString SqliteTestStore::uriFor(const QString &path)
{
    // mode=rw opens an existing file only: the program never creates a database. An absolute
    // path gets an empty authority, else SQLite would read "//name/..." as a host name.
    const QString scheme =
        path.startsWith(QLatin1Char('/')) ? QStringLiteral("file://") : QStringLiteral("file:");
    return scheme + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
           QStringLiteral("?mode=rw");
}

bool SqliteTestStore::open(const QString &path)
{
    // Drops the connection of any earlier file, so that addDatabase below registers the name
    // afresh.
    close();
    m_path = path;
    m_error.clear(); // an error of an earlier file is not this open's
    // The index check belongs to one file, so a newly opened file is checked again.
    m_indexChecked = false;
    m_lacksIndex = false;
    // Only looked at, never opened here: closing a descriptor of a database file would drop
    // the locks SQLite holds on it in this process.
    if (const text::FileCheck check = text::checkFile(path, false, true);
        check.status != text::FileStatus::Ok)
        return fail(databaseFileError(path, check));
    // The identity is taken from the path now, before the open, and every later write compares
    // against it.
    m_opened = fileIdentity(path);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    const QString uri = uriFor(path);
    // QSQLITE_OPEN_URI makes the driver read the name as a URI, so that ?mode=rw takes effect. The
    // busy time-out makes a lock held by another connection be waited on for up to BusyTimeoutMs
    // instead of failing at once.
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    db.setDatabaseName(uri);
    // The connection stays registered after a failed open; close, the next open or the destructor
    // removes it.
    if (!db.open())
        return fail(db.lastError().text());
    // The journal mode changes only on a file that is a test database already.
    if (!checkTable())
        return false;
    QSqlQuery wal(db);
    wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")); // a read-only file keeps its journal
    return true;
}

void SqliteTestStore::close()
{
    // Any open transaction goes with the connection, so no batch is recorded after this.
    m_inBatch = false;
    // open and the destructor both call this, even when nothing was ever added.
    if (!QSqlDatabase::contains(m_connection))
        return;
    // The handle is a temporary that is gone before removeDatabase, which otherwise warns that the
    // connection is still in use.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool SqliteTestStore::checkTable()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Only a view is refused here. A missing Commands falls through to the select below, which
    // fails with the engine's own message.
    if (commandsObjectType(query) == QLatin1String("view"))
        return fail(QStringLiteral("%1: Commands is a view; the test database needs a table "
                                   "named Commands.")
                        .arg(m_path));
    // LIMIT 0 reads no rows but compiles the statement, so a missing table or column, or a file
    // that cannot be read, fails here.
    if (query.exec(QStringLiteral(
            "SELECT CmdID, CommandDetail0, CommandDetail1, Instructions FROM Commands LIMIT 0")))
        return true;
    QString message = QStringLiteral("%1: %2").arg(m_path, queryError(query));
    // A database in WAL mode cannot be read without its -shm file beside it.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo(folder).isWritable())
        message += QStringLiteral("\nThe folder %1 cannot be written; the program needs to "
                                  "write there, beside the database, to share it with other "
                                  "programs.")
                       .arg(folder);
    return fail(message);
}

bool SqliteTestStore::checkIndex()
{
    // Only success is cached. After a failure, each call queries again.
    if (m_indexChecked)
        return true;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("PRAGMA index_list(Commands)")))
        return fail(queryError(query));
    while (query.next()) {
        // The index's name is compared with CmdID, ignoring case; the columns the index covers are
        // not looked at.
        if (query.value(QStringLiteral("name"))
                .toString()
                .compare(QLatin1String("CmdID"), Qt::CaseInsensitive) == 0) {
            m_indexChecked = true;
            return true;
        }
    }
    m_lacksIndex = true;
    return fail(QStringLiteral("'CmdID' is not an index of table Commands in %1.").arg(m_path));
}

std::optional<QList<IdRow>> SqliteTestStore::readIds()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Forward-only means Qt keeps no earlier rows for moving back, so memory holds one row at a
    // time.
    query.setForwardOnly(true);
    // Rowid order is the stored order. A NULL CmdID becomes an empty string through text().
    if (!query.exec(QStringLiteral("SELECT rowid, CmdID FROM Commands ORDER BY rowid"))) {
        fail(queryError(query));
        return std::nullopt;
    }
    QList<IdRow> rows;
    while (query.next())
        rows.append({query.value(0).toLongLong(), text(query.value(1))});
    return rows;
}

std::optional<QList<TestRecord>> SqliteTestStore::readAll()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT CmdID, CommandDetail0, CommandDetail1, Instructions "
                                   "FROM Commands ORDER BY rowid"))) {
        fail(queryError(query));
        return std::nullopt;
    }
    QList<TestRecord> rows;
    while (query.next())
        rows.append({text(query.value(0)), text(query.value(1)), text(query.value(2)),
                     text(query.value(3))});
    return rows;
}

std::optional<RowId> SqliteTestStore::firstRow(bool *failed)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    *failed = !query.exec(QStringLiteral("SELECT rowid FROM Commands ORDER BY rowid LIMIT 1"));
    if (*failed) {
        fail(queryError(query));
        return std::nullopt;
    }
    return query.next() ? std::optional(query.value(0).toLongLong()) : std::nullopt;
}

std::optional<RowId> SqliteTestStore::findRow(const QString &id, bool *failed)
{
    *failed = !checkIndex();
    if (*failed)
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Among IDs that differ only in case, the earliest stored row wins. With "ab" at rowid 3 and
    // "AB" at rowid 7, a search for "Ab" gives 3.
    query.prepare(QStringLiteral(
        "SELECT rowid FROM Commands WHERE CmdID = ? COLLATE NOCASE ORDER BY rowid LIMIT 1"));
    query.addBindValue(bindableText(id));
    *failed = !query.exec();
    if (*failed) {
        fail(queryError(query));
        return std::nullopt;
    }
    return query.next() ? std::optional(query.value(0).toLongLong()) : std::nullopt;
}

std::optional<TestRecord> SqliteTestStore::readRow(RowId row)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT CmdID, CommandDetail0, CommandDetail1, Instructions "
                                 "FROM Commands WHERE rowid = ?"));
    query.addBindValue(row);
    if (!query.exec()) {
        fail(queryError(query));
        return std::nullopt;
    }
    // The exec succeeded but found no row: the rowid no longer exists, so this is reported as a
    // removal, not an engine error.
    if (!query.next()) {
        fail(QStringLiteral("The test record was removed from %1.").arg(m_path));
        return std::nullopt;
    }
    return TestRecord{text(query.value(0)), text(query.value(1)), text(query.value(2)),
                      text(query.value(3))};
}

// A file removed or replaced while open takes writes that no one will ever read, so no
// write goes to a file that is no longer the one its path names.
bool SqliteTestStore::stillTheOpenedFile()
{
    // When the file is missing now, stat fails and gives nullopt, which does not equal the pair
    // taken at open.
    if (fileIdentity(m_path) == m_opened)
        return true;
    return fail(QStringLiteral("The test database %1 was removed or replaced after the program "
                               "opened it, so nothing was written to it. Put the file back and "
                               "start the program again.")
                    .arg(m_path));
}

std::optional<RowId> SqliteTestStore::insertRow(const TestRecord &record)
{
    if (!stillTheOpenedFile())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO Commands (CmdID, CommandDetail0, CommandDetail1, "
                                 "Instructions) VALUES (?, ?, ?, ?)"));
    // The values are bound in the order of the column list in the statement.
    for (const QString *value :
         {&record.CmdID, &record.CommandDetail0, &record.CommandDetail1, &record.Instructions})
        query.addBindValue(bindableText(*value));
    if (!query.exec()) {
        fail(queryError(query));
        return std::nullopt;
    }
    // The driver reports the rowid of the row this connection has just inserted.
    return query.lastInsertId().toLongLong();
}

WriteResult SqliteTestStore::updateRow(const RowUpdate &update)
{
    if (!stillTheOpenedFile())
        return WriteResult::Failed;
    // &m_error lets the shared update leave its failure text where fail would.
    return runUpdate(writeTarget(), update, &m_error);
}

WriteResult SqliteTestStore::deleteRow(RowId row, const TestRecord &expected)
{
    if (!stillTheOpenedFile())
        return WriteResult::Failed;
    return runDelete(writeTarget(), row, expected, &m_error);
}

WriteTarget SqliteTestStore::writeTarget() const
{
    // m_inBatch tells the shared write code whether a transaction is already open on this
    // connection.
    return {QSqlDatabase::database(m_connection, false), Dialect::Sqlite, QStringLiteral("rowid"),
            m_inBatch};
}

bool SqliteTestStore::beginBatch()
{
    // The flag is true only when the transaction actually began.
    m_inBatch = beginTransaction(QSqlDatabase::database(m_connection, false), &m_error);
    return m_inBatch;
}

bool SqliteTestStore::endBatch(bool commit)
{
    // The flag is cleared before ending, so a failed commit or rollback leaves no batch recorded
    // either.
    m_inBatch = false;
    return endTransaction(QSqlDatabase::database(m_connection, false), commit, &m_error);
}

} // namespace records
