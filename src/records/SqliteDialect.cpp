#include "SqliteDialect.h"

#include "SqliteApi.h"
#include "settings/BoundedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <sys/stat.h>

namespace records {
namespace {

std::optional<std::pair<quint64, quint64>> fileIdentity(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(info.st_dev, info.st_ino);
}

// Size and modification and change times: what a write of the file's bytes changes.
QByteArray fileTimes(const struct stat &info)
{
    return QByteArray::number(qint64(info.st_size)) + ' ' +
           QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' ' +
           QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_ctim.tv_nsec));
}

// The file's size and times now; empty when it cannot be looked at.
QByteArray fileTimesOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return fileTimes(info);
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
QString commandsObjectType(QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'Commands' "
                                   "COLLATE NOCASE")) ||
        !query.next())
        return {};
    return query.value(0).toString();
}

// Steps through the statement; Unusable at the first value that is neither bytes nor NULL.
// The statement reads the column as stored bytes (idColumn()), and each is shown as the
// window shows every stored field.
TextColumn stepTexts(void *handle, void *statement)
{
    const sqlite::Api &api = sqlite::api();
    TextColumn column;
    int result = sqlite::Row;
    while ((result = api.step(statement)) == sqlite::Row) {
        const int type = api.columnType(statement, 0);
        if (type == sqlite::NullType || type == sqlite::BlobType) {
            // The pointer first: asking the length first could convert the value.
            const auto *bytes = static_cast<const char *>(api.columnBlob(statement, 0));
            column.ids.appendBytes(QByteArrayView(bytes, api.columnBytes(statement, 0)),
                                   api.columnInt64(statement, 1));
        } else {
            return {};
        }
    }
    if (result != sqlite::Done)
        return {TextColumn::Status::Failed, {},
                sqlite::engineError(handle, QStringLiteral("Unable to fetch row"))};
    column.status = TextColumn::Status::Read;
    return column;
}

} // namespace

QString SqliteDialect::uriFor(const QString &path)
{
    // mode=rw opens an existing file only: the program never creates a database. An absolute
    // path gets an empty authority, else SQLite would read "//name/..." as a host name.
    const QString scheme =
        path.startsWith(QLatin1Char('/')) ? QStringLiteral("file://") : QStringLiteral("file:");
    return scheme + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
           QStringLiteral("?mode=rw");
}

QString SqliteDialect::lookupSql() const
{
    return QStringLiteral(
        "SELECT rowid FROM Commands WHERE CmdID = ? COLLATE NOCASE ORDER BY rowid LIMIT 1");
}

// CAST(? AS TEXT) makes text of the bound bytes as they are, valid UTF-8 or not.
QString SqliteDialect::lookupBytesSql() const
{
    return QStringLiteral("SELECT rowid FROM Commands WHERE CmdID = CAST(? AS TEXT) COLLATE "
                          "NOCASE ORDER BY rowid LIMIT 1");
}

QString SqliteDialect::lookupOtherTypesSql() const
{
    return QStringLiteral("SELECT rowid FROM Commands WHERE typeof(CmdID) IN ('blob', "
                          "'integer', 'real') AND CAST(CmdID AS TEXT) = ? COLLATE NOCASE "
                          "ORDER BY rowid LIMIT 1");
}

// Each such row looked up by the index: a batch of typed text (the bound 0 rows of other
// types before it) reads only the rows that were there already.
QString SqliteDialect::otherTypesClashSql() const
{
    return QStringLiteral(
        "SELECT MAX(a.rowid, o.rowid) AS r, MIN(a.rowid, o.rowid) FROM Commands o "
        "JOIN Commands a ON a.CmdID = CAST(o.CmdID AS TEXT) COLLATE NOCASE "
        "WHERE o.rowid <= ? AND typeof(o.CmdID) IN ('blob', 'integer', 'real') "
        "AND a.rowid <> o.rowid AND MAX(a.rowid, o.rowid) > ? ORDER BY r LIMIT 1");
}

// One pass over the table: BLOB and number IDs are few, and neither side has an index.
QString SqliteDialect::otherTypesPairSql() const
{
    return QStringLiteral(
        "SELECT r, h FROM (SELECT rowid AS r, MIN(rowid) OVER (PARTITION BY CAST(CmdID AS TEXT) "
        "COLLATE NOCASE) AS h FROM Commands WHERE typeof(CmdID) IN ('blob', 'integer', 'real')) "
        "WHERE r > ? AND h < r ORDER BY r LIMIT 1");
}

// The value gives the type (Qt reads a BLOB as bytes, numbers as numbers, NULL as null);
// text is read as bytes, which Qt would otherwise decode as UTF-8 whatever they are.
QString SqliteDialect::storedColumns(const QString &column) const
{
    return QStringLiteral("%1, CAST(%1 AS BLOB)").arg(column);
}

QString SqliteDialect::idColumn(const QString &column) const
{
    return QStringLiteral("CAST(%1 AS BLOB)").arg(column);
}

QString SqliteDialect::storedValue(const StoredField &value, QVariant *bind, QString *) const
{
    using Kind = StoredField::Kind;
    switch (value.kind) {
    case Kind::Null:
        return QStringLiteral("NULL");
    case Kind::Text:
        *bind = value.bytes.isNull() ? QByteArray("") : value.bytes;
        return QStringLiteral("CAST(? AS TEXT)");
    case Kind::Blob:
        *bind = value.bytes.isNull() ? QByteArray("") : value.bytes;
        return QStringLiteral("?");
    case Kind::Integer:
        *bind = value.bytes.toLongLong();
        return QStringLiteral("?");
    case Kind::Real:
        *bind = value.real;
        return QStringLiteral("?");
    case Kind::AsShown:
        break;
    }
    return {};
}

QString SqliteDialect::indexSql() const
{
    return QStringLiteral("SELECT 1 FROM pragma_index_list('Commands') WHERE name = 'CmdID' "
                          "COLLATE NOCASE");
}

bool SqliteDialect::connect(QSqlDatabase &db, const QString &path, QString *error)
{
    // Only looked at, never opened here: closing a descriptor of a database file would drop
    // the locks SQLite holds on it in this process.
    if (const text::FileCheck check = text::checkFile(path, false, true);
        check.status != text::FileStatus::Ok) {
        *error = databaseFileError(path, check);
        return false;
    }
    m_opened = fileIdentity(path);
    m_seen = fileTimesOf(path); // before the session reads anything: a write after it shows
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    db.setDatabaseName(uriFor(path));
    if (db.open())
        return true;
    *error = db.lastError().text();
    return false;
}

void SqliteDialect::adopt(QSqlDatabase &db)
{
    QSqlQuery wal(db);
    wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")); // a read-only file keeps its journal
}

// In WAL mode the file itself changes only at a checkpoint, which then costs a new session
// (the schema read again) and nothing else; so does the switch of a file to WAL mode, once.
// A session kept goes on comparing with the times taken before it first read.
bool SqliteDialect::sessionCurrent(const QString &path) const
{
    const QByteArray now = fileTimesOf(path);
    return now.isEmpty() || m_seen.isEmpty() || now == m_seen;
}

QString SqliteDialect::notATable(QSqlDatabase &db, const QString &path) const
{
    if (commandsObjectType(db) != QLatin1String("view"))
        return {};
    return QStringLiteral("%1: Commands is a view; the test database needs a table named "
                          "Commands.")
        .arg(path);
}

QString SqliteDialect::tableUnusable(const QString &path, const QString &reason) const
{
    QString message = QStringLiteral("%1: %2").arg(path, reason);
    // A database in WAL mode cannot be read without its -shm file beside it.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isWritable())
        message += QStringLiteral("\nThe folder %1 cannot be written; the program needs to "
                                  "write there, beside the database, to share it with other "
                                  "programs.")
                       .arg(folder);
    return message;
}

// A file removed or replaced while open takes writes that no one will ever read, so no
// write goes to a file that is no longer the one its path names.
QByteArray SqliteDialect::changeStamp(QSqlDatabase &db, const QString &path)
{
    QSqlQuery query(db);
    struct stat info
    {
    };
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next() ||
        ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Written since this session was opened (a copy over the file just after the open):
    // what it reads may be old pages, so no stamp, and the next activation reads anew.
    if (!m_seen.isEmpty() && fileTimes(info) != m_seen)
        return {};
    return QByteArray::number(query.value(0).toLongLong()) + ' ' +
           QByteArray::number(quint64(info.st_dev)) + ' ' +
           QByteArray::number(quint64(info.st_ino)) + ' ' + fileTimes(info);
}

TextColumn SqliteDialect::readIdTexts(QSqlDatabase &db)
{
    void *handle = sqlite::handleOf(db);
    if (!sqlite::api().usable() || !handle)
        return {};
    // In no stated order: the engine reads the Test ID index, nearly in the list's order,
    // which sorts in half the time of the rowid (stored) order; the rowid, which the index
    // holds, keeps IDs the list counts as equal in stored order.
    const QString sql =
        QStringLiteral("SELECT %1, rowid FROM %2")
            .arg(idColumn(quoted(QStringLiteral("CmdID"))), quoted(QStringLiteral("Commands")));
    sqlite::Statement statement;
    if (statement.prepare(handle, sql.toUtf8()) != sqlite::Ok)
        return {TextColumn::Status::Failed, {},
                sqlite::engineError(handle, QStringLiteral("Unable to execute statement"))};
    return stepTexts(handle, statement.get());
}

bool SqliteDialect::stillOpened(const QString &path, QString *error) const
{
    if (fileIdentity(path) == m_opened)
        return true;
    *error = QStringLiteral("The test database %1 was removed or replaced after the program "
                            "opened it, so nothing was written to it. Put the file back and "
                            "start the program again.")
                 .arg(path);
    return false;
}

// SQLITE_BUSY and SQLITE_LOCKED: another connection holds the file or a table.
bool SqliteDialect::passes(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

} // namespace records
