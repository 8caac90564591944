#pragma once

#include "Schema.h"
#include "TestStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <deque>
#include <functional>
#include <memory>

namespace records {

// One column of texts, read through the engine's own client library.
struct TextColumn
{
    enum class Status {
        Read,     // ids holds every row's value, NULL as the empty text
        Failed,   // the engine refused; error says why, as Qt's driver would have said it
        Unusable, // a value of another form, or no client library: read it through Qt
    };
    Status status = Status::Unusable;
    IdColumn ids;
    QSqlError error;
};

// What one SQL engine does its own way, under the one store (SqlTestStore) that runs every
// statement. The store owns the connection and the error path; a dialect only says how to
// name things, how to reach the database and what the engine needs checked.
class SqlDialect
{
public:
    virtual ~SqlDialect() = default;

    virtual Dialect kind() const = 0;
    virtual QString driver() const = 0;
    // A name (table, column, index) as this engine's SQL writes it.
    QString quoted(const QString &name) const { return quotedName(kind(), name); }
    // The column that keys each row and keeps the stored order.
    virtual QString rowKey() const = 0;
    // The lookup: the key of the first row in stored order whose Test ID equals the one ?
    // bound, ASCII letter case ignored, through index CmdID.
    virtual QString lookupSql() const = 0;
    // The same lookup for a Test ID whose Windows-1252 bytes, bound as bytes to the one ?,
    // an older tool stored; empty when this database cannot hold such bytes.
    virtual QString lookupBytesSql() const { return {}; }
    // The window's last resort, after both missed: a row whose Test ID is stored as other
    // than text (a BLOB, a number) and reads as the Test ID bound to the one ?. It may read
    // the whole table, so no insert's check runs it. Empty where columns hold text only.
    virtual QString lookupOtherTypesSql() const { return {}; }
    // Two select expressions reading the quoted column as stored: its value (NULL when the
    // engine cannot give it as it is) and its bytes (NULL when the value says it all).
    virtual QString storedColumns(const QString &column) const = 0;
    // One select expression for the Test ID column: its text, or its bytes as stored.
    virtual QString idColumn(const QString &column) const = 0;
    // The expression that inserts `value` as stored, with its value for the one ? in *bind
    // (none: no ?); empty, with the reason, when this database cannot hold it.
    virtual QString storedValue(const StoredField &value, QVariant *bind,
                                QString *reason) const = 0;
    // Whether its text can hold a NUL byte (a server's text ends at one, whatever the encoding).
    virtual bool holdsNul() const { return true; }
    // A server database that keeps text as bytes, whatever they are (SQL_ASCII).
    virtual bool textAsBytes() const { return false; }
    // Whether table Commands has an index named CmdID; one row when it has.
    virtual QString indexSql() const = 0;
    // Whether INSERT ... RETURNING gives the new row's key (else the driver's last insert id).
    virtual bool insertReturnsKey() const = 0;
    // How a write transaction starts: it takes what the engine needs so that an insert's
    // check for its Test ID and the insert are one step for every other connection.
    virtual QString beginWrite() const = 0;
    // Statements that make every other insert of the same Test ID wait for this transaction;
    // one ? is the Test ID. Empty when beginWrite() does that already.
    virtual QString reserveId() const { return {}; }
    // A statement run before reserveId(): what makes an insert wait for a batch (which
    // reserves no single Test ID) to end. Empty when beginWrite() does that already.
    virtual QString guardInserts() const { return {}; }

    // After a batch: the first row added after the key bound to the second ? whose Test ID,
    // as the window's last resort compares it, equals that of a row keyed up to the first ?
    // and stored as other than text (a BLOB, a number): its key and the lesser of the two.
    // Empty where columns hold text only.
    virtual QString otherTypesClashSql() const { return {}; }
    // After a batch that may have added such rows: the first row added after the key bound
    // to ? whose Test ID, compared as text, equals that of an earlier row where both are
    // stored as other than text; its key and the earliest such row's.
    virtual QString otherTypesPairSql() const { return {}; }
    // A Test ID column as lookups compare it: equal for two IDs that are one.
    virtual QString idKey(const QString &column) const = 0;
    // Statements that begin a batch (appendAll) in its write transaction, after
    // beginWrite(): what keeps every other insert out until the commit, a longer bound.
    virtual QStringList batchSetUp() const { return {}; }
    // The longest one statement of a batch may take (a check over a million rows).
    virtual int batchStatementLimitMs() const { return 0; }
    // Loads every test of the source, in its order, into table Commands by the engine's own
    // bulk path; `origins` gets each test's origin in that order, and `answered` is called
    // whenever the engine took more. Nothing when the engine has no bulk path (the store then
    // runs one prepared INSERT per test); false with `error` set when the engine refused, and
    // `refused` the origin of the test it refused when it can tell.
    virtual std::optional<bool> bulkLoad(QSqlDatabase &, TestSource &, std::deque<qint64> &,
                                         const std::function<void()> &, QSqlError *, qint64 *)
    {
        return std::nullopt;
    }

    // Checks the path and opens `db` (added with driver()) on it; the reason when it cannot.
    virtual bool connect(QSqlDatabase &db, const QString &path, QString *error) = 0;
    // Set-up once the table was found to be one of tests (the journal mode).
    virtual void adopt(QSqlDatabase &) {}
    // Why what is named Commands is no table of tests, before it is read; empty when it is.
    virtual QString notATable(QSqlDatabase &, const QString &) const { return {}; }
    // The message for a table that cannot be read, given the engine's reason.
    virtual QString tableUnusable(const QString &path, const QString &reason) const = 0;
    // Before every write: whether the database is still the one opened (a replaced file).
    virtual bool stillOpened(const QString &path, QString *error) const = 0;
    // Whether what the session keeps of the database at path in memory may still be trusted
    // when the store is opened again; false makes the store open a new session.
    virtual bool sessionCurrent(const QString &) const { return true; }
    // Whether a session can be lost while the store is open (and opened again).
    virtual bool sessionsEnd() const = 0;
    // A token that differs whenever table Commands may have changed since the last token
    // taken on this connection; empty when the engine cannot tell (then read it again).
    virtual QByteArray changeStamp(QSqlDatabase &, const QString &) { return {}; }
    // Every row's Test ID as idColumn() reads it, with its stored place, straight from
    // the engine's client library on the session Qt opened, each value's bytes shown as every
    // stored field is (shownBytes): the texts Qt's driver and that decoding give, without the
    // variant Qt makes of every value, which costs more than the read itself at 100,000 tests.
    virtual TextColumn readIdTexts(QSqlDatabase &) { return {}; }
    // The socket of a session with a server, whose every exchange has a deadline
    // (ServerDeadline); -1 for an engine without one.
    virtual int socketOf(const QSqlDatabase &) const { return -1; }
    virtual int answerLimitMs() const { return 0; }
    // Whether the engine's error may pass by itself (a lock, a lost session).
    virtual bool passes(const QSqlError &error) const = 0;
};

// The dialect of the engine a path names: a postgresql:// URI a server, else an SQLite file.
std::unique_ptr<SqlDialect> dialectFor(const QString &path);

} // namespace records
