/*
 * Keeps the shown record's edits in a buffer beside the record as read (m_loaded) and the row as
 * stored elsewhere (m_theirs), and turns the store's write outcomes into StoreResult. open,
 * moveFirst, seek, addNew, deleteCurrent and moveToRow each call stored() first, which runs
 * storePending and refuses the move unless it reports Stored. Moves then go through moveTo and
 * showRow, which reset the row, the read copy, the buffer and the edit flags together.
 * LookupCursor only opens its store and asks findRow.
 */
#include "Cursors.h"

#include "ConditionalWrite.h"
#include "RecordsLog.h"

#include <utility>

namespace records {
namespace {

// Opens the store; a library that cannot be opened or reached is also said in the log, where
// it outlasts the message box (the reason is shown as the user sees it, without secrets).
bool openLogged(TestStore &store, const QString &path)
{
    if (store.open(path))
        return true;
    qCWarning(lcRecords).noquote() << store.lastError();
    return false;
}

} // namespace

BoundCursor::BoundCursor(std::unique_ptr<TestStore> store) : m_store(std::move(store)) {}

void BoundCursor::edit(Field field, const QString &value)
{
    setTyped(m_buffer, field, value);
    // The flag, not a comparison with m_loaded, decides whether edits are pending, so typing the
    // same text again still counts as an edit.
    m_edited[static_cast<size_t>(field)] = true;
}

bool BoundCursor::hasPendingEdits() const
{
    return std::any_of(m_edited.begin(), m_edited.end(), [](bool e) { return e; });
}

StoreResult BoundCursor::storePending()
{
    if (!hasPendingEdits())
        return StoreResult::Stored;
    if (!hasCurrent()) {
        clearEdits(); // typing with no record shown has nowhere to go
        return StoreResult::Stored;
    }
    return m_isNew ? storeNew() : storeChanges();
}

StoreResult BoundCursor::storeNew()
{
    const Inserted inserted = m_store->insertRow(m_buffer);
    // The row holding the Test ID is read into m_theirs. If it cannot be read the result is
    // Failed, and the edits stay pending.
    if (inserted.status == Inserted::Status::IdTaken) {
        const auto now = m_store->readRow(inserted.row);
        if (!now)
            return StoreResult::Failed;
        m_theirs = *now;
        m_takenRow = inserted.row;
        return StoreResult::IdTaken;
    }
    if (!inserted)
        return StoreResult::Failed;
    // The inserted row becomes the record as read, so the next planUpdate compares against exactly
    // what was written.
    m_row = *inserted;
    m_isNew = false;
    m_loaded = m_buffer;
    // Held until takeAddedId hands it out once.
    m_addedId = m_buffer.CmdID;
    clearEdits();
    return StoreResult::Stored;
}

StoreResult BoundCursor::storeChanges()
{
    const RowUpdate update = planUpdate(*m_row, m_loaded, m_buffer);
    // With no changes, the store is not called at all.
    const WriteResult result =
        update.changes.isEmpty() ? WriteResult::Changed : m_store->updateRow(update);
    switch (result) {
    case WriteResult::Changed:
        m_loaded = m_buffer;
        clearEdits();
        return StoreResult::Stored;
    case WriteResult::Gone:
        // m_gone makes a later discardPending drop the record; the edits stay pending until
        // storeAsNew or discardPending.
        m_gone = true;
        return StoreResult::Gone;
    case WriteResult::Conflict:
        break;
    case WriteResult::Failed:
        return StoreResult::Failed;
    }
    // The row is re-read so that theirs() shows what is stored now; if it cannot be read, the
    // result is Failed and the edits stay pending.
    const auto now = m_store->readRow(*m_row);
    if (!now)
        return StoreResult::Failed;
    m_theirs = *now;
    return StoreResult::Conflict;
}

QList<Field> BoundCursor::conflictingFields() const
{
    QList<Field> fields;
    for (const Field f : allFields) {
        // Changed there as stored, even where the text shown is the same.
        if (fieldRef(m_buffer, f) != fieldRef(m_loaded, f) &&
            storedAs(m_theirs, f) != storedAs(m_loaded, f))
            fields.append(f);
    }
    return fields;
}

void BoundCursor::keepMine()
{
    // Fields left alone here take the other side's values, so the next store writes only
    // what was typed, now expected to hold what the other side stored.
    for (const Field f : allFields) {
        // Only fields the user did not change take the stored text and stored form from the other
        // side.
        if (fieldRef(m_buffer, f) == fieldRef(m_loaded, f)) {
            fieldRef(m_buffer, f) = fieldRef(m_theirs, f);
            storedRef(m_buffer, f) = storedRef(m_theirs, f);
        }
    }
    // The next planUpdate then expects the other side's values for the fields that were typed.
    m_loaded = m_theirs;
}

void BoundCursor::takeTheirs()
{
    m_loaded = m_theirs;
    m_buffer = m_theirs;
    clearEdits();
}

void BoundCursor::storeAsNew()
{
    m_row.reset();
    m_isNew = true;
    m_gone = false;
    // Marking the Test ID as edited keeps hasPendingEdits true, so the next store reaches storeNew
    // and inserts the record.
    m_edited[static_cast<size_t>(Field::CmdID)] = true;
}

void BoundCursor::joinTaken()
{
    // m_loaded and m_buffer are left as they are; keepMine or takeTheirs has to bring in the taken
    // row before the next store.
    m_row = m_takenRow;
    m_isNew = false;
    m_gone = false;
}

bool BoundCursor::moveToRow(RowId row)
{
    return stored() && moveTo(row);
}

void BoundCursor::discardPending()
{
    // A new or gone record has no stored row to fall back to, so nothing is left shown.
    if (m_isNew || m_gone) {
        m_row.reset();
        m_isNew = false;
        m_gone = false;
        m_loaded = {};
    }
    m_buffer = m_loaded;
    clearEdits();
}

std::optional<QString> BoundCursor::takeAddedId()
{
    return std::exchange(m_addedId, std::nullopt);
}

bool BoundCursor::moveTo(std::optional<RowId> row)
{
    // With no row, an empty record is shown. A failed read returns false and leaves the cursor as
    // it was.
    TestRecord record;
    if (row) {
        const auto read = m_store->readRow(*row);
        if (!read)
            return false;
        record = *read;
    }
    showRow(row, record);
    return true;
}

void BoundCursor::showRow(std::optional<RowId> row, const TestRecord &record)
{
    m_row = row;
    m_isNew = false;
    m_gone = false;
    m_loaded = record;
    m_buffer = record;
    clearEdits();
}

bool BoundCursor::open(const QString &path)
{
    if (!stored())
        return false;
    // Cleared before each attempt, so only the outcome of this open counts.
    m_libraryUnusable = false;
    if (!openLogged(*m_store, path)) {
        // Only a failure that will not pass by itself clears the record shown.
        m_libraryUnusable = !m_store->troublePasses();
        if (m_libraryUnusable)
            moveTo(std::nullopt);
        return false;
    }
    // The old row key is forgotten first, so a failed first read leaves no key from before the
    // reopen.
    m_row.reset();
    m_isNew = false;
    return moveFirst();
}

bool BoundCursor::moveFirst()
{
    if (!stored())
        return false;
    bool failed = false;
    const auto first = m_store->firstRecord(&failed);
    // No first record without a failure means the table is empty: nothing is shown, with an empty
    // record.
    if (failed)
        return false;
    showRow(first ? std::optional(first->first) : std::nullopt,
            first ? first->second : TestRecord());
    return true;
}

SeekResult BoundCursor::seek(const QString &id)
{
    if (!stored())
        return SeekResult::Failed;
    bool failed = false;
    const auto row = m_store->findRow(id, &failed);
    if (failed) {
        // Only a missing index marks the library as unusable; any other seek failure leaves the
        // flag as it was.
        m_libraryUnusable = m_store->lacksIndex();
        return SeekResult::Failed;
    }
    // A seek that finds nothing leaves the cursor on the record shown.
    if (!row)
        return SeekResult::NotFound;
    return moveTo(row) ? SeekResult::Found : SeekResult::Failed;
}

bool BoundCursor::addNew()
{
    if (!stored())
        return false;
    m_row.reset();
    m_isNew = true;
    m_gone = false;
    m_loaded = {};
    m_buffer = {};
    clearEdits();
    return true;
}

WriteResult BoundCursor::deleteCurrent()
{
    if (!stored())
        return WriteResult::Failed;
    if (!m_row)
        return WriteResult::Changed; // nothing stored is shown: nothing to delete
    const WriteResult result = m_store->deleteRow(*m_row, m_loaded);
    if (result == WriteResult::Changed) {
        // After a delete nothing is shown, and the cursor stays put until the next move.
        moveTo(std::nullopt);
    } else if (result == WriteResult::Conflict) {
        const auto now = m_store->readRow(*m_row);
        // If the re-read fails, the record as read stands in for the other side.
        m_theirs = now ? *now : m_loaded;
    }
    return result;
}

std::optional<IdColumn> BoundCursor::walkIds()
{
    // This walk does not store pending edits first.
    return m_store->readIds();
}

bool LookupCursor::open(const QString &path)
{
    return openLogged(*m_store, path);
}

SeekResult LookupCursor::seek(const QString &id)
{
    bool failed = false;
    const auto row = m_store->findRow(id, &failed);
    if (failed)
        return SeekResult::Failed;
    // The seek moves nothing; it only tells whether the ID is stored.
    return row ? SeekResult::Found : SeekResult::NotFound;
}

} // namespace records
