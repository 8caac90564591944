#pragma once

#include "TestStore.h"

#include <array>
#include <memory>

namespace records {

enum class SeekResult { Found, NotFound, Failed };

// What became of the edits of the shown record when the cursor tried to store them.
enum class StoreResult {
    Stored,   // stored, or nothing to store
    Conflict, // a field the user changed was changed elsewhere; theirs() holds the row now
    Gone,     // the record no longer exists as read (removed, renamed, or its key reused)
    Failed,   // the engine refused; lastError() says why
    IdTaken,  // a new record's Test ID is held by a stored test; theirs() holds that test
};

// The bound cursor: its current record is what the four bound boxes show. Edits made in the
// boxes are held here and stored whenever the cursor leaves the record and when the window
// closes. A store writes only the fields that differ from what was read, and only while the
// row still holds those values; anything else keeps the edits and reports why, and the caller
// settles it with keepMine, takeTheirs, storeAsNew or discardPending. Every move stores
// first and does not move while edits remain that could not be stored.
class BoundCursor
{
public:
    explicit BoundCursor(std::unique_ptr<TestStore> store);

    // Re-opens and moves to the first stored record. A failure that may pass (troublePasses)
    // keeps the record shown as it was.
    bool open(const QString &path);
    bool refresh() { return open(m_store->path()); }
    bool moveFirst();
    SeekResult seek(const QString &id);
    bool addNew();
    // Deletes the shown record only while the row still holds what is shown as read.
    WriteResult deleteCurrent();
    StoreResult storePending();
    // Every Test ID, each with its place in stored order, read in one walk of the table.
    std::optional<IdColumn> walkIds();

    // An edit typed (or put by the program) into the box bound to this field.
    void edit(Field field, const QString &value);
    bool hasPendingEdits() const;

    // After Conflict: the row as stored now, and the fields changed both here and there.
    const TestRecord &theirs() const { return m_theirs; }
    QList<Field> conflictingFields() const;
    // After Conflict: the next store writes the edits over the row as it is now.
    void keepMine();
    // After Conflict: the edits are dropped and the row as stored now is shown.
    void takeTheirs();
    // After Gone: the record as shown becomes a new record, added by the next store.
    void storeAsNew();
    // After IdTaken: the cursor is on the test that holds the Test ID, the new record's
    // edits pending on it as after Conflict; keepMine or takeTheirs settles them.
    void joinTaken();
    // Drops the edits; a record that is new or gone is dropped with them, leaving none shown.
    void discardPending();
    // The Test ID of a record added by the last store, once; for the list to show it.
    std::optional<QString> takeAddedId();
    // The row shown, by its key; nothing when none is shown or it is not stored yet.
    std::optional<RowId> currentRow() const { return m_row; }
    // Stores first, then shows the row with that key (the one an add inserted).
    bool moveToRow(RowId row);

    bool hasCurrent() const { return m_row.has_value() || m_isNew; }
    const TestRecord &shown() const { return m_buffer; }
    // The shown record as it was read (its Test ID names it in messages).
    const TestRecord &read() const { return m_loaded; }
    QString lastError() const { return m_store->lastError(); }
    // The library cannot be used: the last open failed for a reason that does not pass by
    // itself (not troublePasses: a missing table, a file that is no database...), or a seek
    // found the index missing.
    bool libraryUnusable() const { return m_libraryUnusable; }
    // The last failure may pass by itself (a lock, a lost session); see TestStore.
    bool troublePasses() const { return m_store->troublePasses(); }
    TestStore &store() { return *m_store; }

private:
    bool moveTo(std::optional<RowId> row);
    void showRow(std::optional<RowId> row, const TestRecord &record); // as read
    bool stored() { return storePending() == StoreResult::Stored; }
    StoreResult storeNew();
    StoreResult storeChanges();
    void clearEdits() { m_edited.fill(false); }

    std::unique_ptr<TestStore> m_store;
    std::optional<RowId> m_row;
    bool m_isNew = false;
    bool m_gone = false; // the last store found the record removed elsewhere
    bool m_libraryUnusable = false;
    TestRecord m_loaded;
    TestRecord m_buffer;
    TestRecord m_theirs;
    RowId m_takenRow = 0; // after IdTaken: the row holding the Test ID
    std::optional<QString> m_addedId;
    std::array<bool, 4> m_edited{};
};

// The lookup cursor: tells whether a Test ID exists, seeing every record stored at the time
// of the question, whoever stored it.
class LookupCursor
{
public:
    explicit LookupCursor(std::unique_ptr<TestStore> store) : m_store(std::move(store)) {}

    bool open(const QString &path);
    SeekResult seek(const QString &id);
    QString lastError() const { return m_store->lastError(); }
    // The table lacks its index: no lookup can work.
    bool libraryUnusable() const { return m_store->lacksIndex(); }
    bool troublePasses() const { return m_store->troublePasses(); }
    // Taken on the lookup's own connection, which never writes, so the window's own writes
    // count as changes too.
    QByteArray changeStamp() { return m_store->changeStamp(); }

private:
    std::unique_ptr<TestStore> m_store;
};

} // namespace records
