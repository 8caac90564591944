#pragma once

#include "IdColumn.h"
#include "TestRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace records {

// The key of one row for as long as that row exists: SQLite's rowid, or the value of an
// identity column in an engine that has one. SQLite may hand the key of a deleted row to a
// new row, so a key alone never proves that a row still holds the test that was read.
using RowId = qint64;

struct FieldValue
{
    Field field;
    QString value;
    StoredField stored; // in a condition: the field as stored (AsShown: as value in UTF-8)
};

// A write made on what a window read: in row `row`, set each field of `changes` to its
// value, but only while every field of `expected` still holds the value given there.
struct RowUpdate
{
    RowId row = 0;
    QList<FieldValue> expected;
    QList<FieldValue> changes;
};

// What an insert did; true when it added the row, whose key is then *result.
struct Inserted
{
    enum class Status {
        Added,   // row is the new row's key
        IdTaken, // nothing added: row is the first row holding the Test ID
        Failed,  // the engine refused; lastError() says why
    };
    Status status = Status::Failed;
    RowId row = 0;

    explicit operator bool() const { return status == Status::Added; }
    RowId operator*() const { return row; }
};

// What a conditional write did. Anything but Changed left the table as it was.
enum class WriteResult {
    Changed,  // exactly one row was changed (or deleted)
    Conflict, // the row still holds the test, but a field it had to hold was changed elsewhere
    Gone,     // no row with that key holds the test any more: removed, renamed or key reused
    Failed,   // the engine refused (locked, read-only, disk full); lastError() says why
};

// Tests handed over one at a time, for a batch of any size: a file being read, another
// library. Each has an origin for messages (its line in a file, its place in a library).
class TestSource
{
public:
    virtual ~TestSource() = default;
    // The next test; nothing at the end, or when the source failed (then error() says why).
    virtual std::optional<TestRecord> next() = 0;
    virtual QString error() const = 0;
    // Where the test next() returned last came from.
    virtual qint64 origin() const = 0;
    // True when its tests carry fields as another library stored them (bytes, BLOBs,
    // numbers), to be kept as they are; false for typed or imported text.
    virtual bool storedForms() const { return false; }
    // The next test as the UTF-8 bytes of its four fields, for a bulk path that stores text
    // without making a QString of it; the same tests as next(). Only for typed text.
    virtual std::optional<std::array<QByteArray, 4>> nextUtf8()
    {
        const std::optional<TestRecord> test = next();
        if (!test)
            return std::nullopt;
        std::array<QByteArray, 4> fields;
        for (const Field field : allFields)
            fields[size_t(field)] = fieldRef(*test, field).toUtf8();
        return fields;
    }
};

// What appending a batch did. Anything but Added left the library as it was.
struct Appended
{
    enum class Status {
        Added,        // count tests were added
        IdTaken,      // the test from `origin` holds a Test ID the library held already or,
                      // when firstOrigin is set, the test from there held before it
        SourceFailed, // the source's error() says why
        Failed,       // the engine refused (the test from `origin`, when not 0);
                      // lastError() says why
    };
    Status status = Status::Failed;
    qint64 count = 0;
    qint64 origin = 0;
    std::optional<qint64> firstOrigin;
    QString id;

    explicit operator bool() const { return status == Status::Added; }
};

// One open database of tests, in the stored order of its rows; one class per engine.
// Every failing operation leaves its own message in lastError(), replacing any earlier one;
// a store never creates the database it is given. Fields are read as stored (TestRecord)
// and compared exactly as stored, whatever the column's collation; a NULL field reads, and
// compares, as the empty text.
class TestStore
{
public:
    virtual ~TestStore() = default;

    virtual bool open(const QString &path) = 0;
    virtual void close() = 0;
    virtual QString path() const = 0;

    // Every row's Test ID with its place in stored order (IdColumn::storedPlace); nothing
    // when the read failed.
    virtual std::optional<IdColumn> readIds() = 0;
    // Every row in stored order, in one read (copies and exports).
    virtual std::optional<QList<TestRecord>> readAll() = 0;
    virtual std::optional<RowId> firstRow(bool *failed) = 0;
    // The first row in stored order with its fields, in one statement; nothing when the
    // library is empty (failed says whether the read failed).
    virtual std::optional<std::pair<RowId, TestRecord>> firstRecord(bool *failed) = 0;
    // First row in stored order whose Test ID equals id, ASCII case ignored.
    virtual std::optional<RowId> findRow(const QString &id, bool *failed) = 0;
    // The row's four fields; nothing when the read failed or the row does not exist.
    virtual std::optional<TestRecord> readRow(RowId row) = 0;
    // Adds a row holding the record, only while no row holds its Test ID as lookups compare
    // it: the check and the insert are one step for every other connection. Inside a batch
    // the rows the batch added count too.
    virtual Inserted insertRow(const TestRecord &record) = 0;
    // Conditional update, see RowUpdate. Gone when the row no longer exists or its Test ID
    // differs from the expected one; Conflict when another expected field differs.
    virtual WriteResult updateRow(const RowUpdate &update) = 0;
    // Deletes the row only while all four fields still hold `expected`; results as above.
    virtual WriteResult deleteRow(RowId row, const TestRecord &expected) = 0;

    // Every test of the source, in its order, under one commit: all of them or none. A test
    // whose Test ID (as lookups compare it) the library holds, or an earlier test of the
    // source holds, stops it all. What it holds at once does not grow with the number of
    // tests, and other stations keep reading meanwhile.
    virtual Appended appendAll(TestSource &source) = 0;
    // Every row in stored order, read one at a time as next() is called; origin() is the
    // row's place in the order, from 1. The store serves nothing else until it is destroyed.
    virtual std::unique_ptr<TestSource> readInOrder() = 0;

    // Many writes under one commit, for copies and imports; endBatch(false) undoes them all.
    // Conditional writes inside a batch join it and give the same results; none is seen by
    // another connection before the commit.
    virtual bool beginBatch() = 0;
    virtual bool endBatch(bool commit) = 0;

    virtual QString lastError() const = 0;
    // The last lookup failed because the table has no index CmdID.
    virtual bool lacksIndex() const = 0;
    // The last failure may pass by itself: a lock held elsewhere, a session lost or
    // stalled, a server restarting. Trying again later may work.
    virtual bool troublePasses() const = 0;
    // A token that differs whenever the library may have changed since the last token this
    // store took (another process's write, a file replaced); empty when the store cannot
    // tell, and then the caller reads again.
    virtual QByteArray changeStamp() { return {}; }
};

} // namespace records
