#include "Cursors.h"

namespace records {

BoundCursor::BoundCursor(std::unique_ptr<TestStore> store) : m_store(std::move(store)) {}

void BoundCursor::edit(Field field, const QString &value)
{
    fieldRef(m_buffer, field) = value;
    m_edited[static_cast<size_t>(field)] = true;
}

bool BoundCursor::hasPendingEdits() const
{
    return std::any_of(m_edited.begin(), m_edited.end(), [](bool e) { return e; });
}

bool BoundCursor::storePending()
{
    if (!hasPendingEdits())
        return true;
    if (!hasCurrent()) {
        clearEdits(); // typing with no record shown has nowhere to go
        return true;
    }
    TestRecord record = m_loaded;
    for (const Field f :
         {Field::CmdID, Field::CommandDetail0, Field::CommandDetail1, Field::Instructions}) {
        if (m_edited[static_cast<size_t>(f)])
            fieldRef(record, f) = fieldRef(m_buffer, f);
    }
    if (m_isNew) {
        const auto row = m_store->insertRow(record);
        if (!row)
            return false;
        m_row = row;
        m_isNew = false;
    } else if (!(record == m_loaded) && !m_store->updateRow(*m_row, record)) {
        return false;
    }
    m_loaded = record;
    clearEdits();
    return true;
}

bool BoundCursor::moveTo(std::optional<RowId> row)
{
    TestRecord record;
    if (row) {
        const auto read = m_store->readRow(*row);
        if (!read)
            return false;
        record = *read;
    }
    m_row = row;
    m_isNew = false;
    m_loaded = record;
    m_buffer = record;
    clearEdits();
    return true;
}

bool BoundCursor::open(const QString &path)
{
    if (!storePending())
        return false;
    m_row.reset();
    m_isNew = false;
    m_schemaBroken = false;
    if (!m_store->open(path)) {
        m_schemaBroken = true;
        moveTo(std::nullopt);
        return false;
    }
    return moveFirst();
}

bool BoundCursor::moveFirst()
{
    if (!storePending())
        return false;
    bool failed = false;
    const auto first = m_store->firstRow(&failed);
    return !failed && moveTo(first);
}

SeekResult BoundCursor::seek(const QString &id)
{
    if (!storePending())
        return SeekResult::Failed;
    bool failed = false;
    const auto row = m_store->findRow(id, &failed);
    if (failed) {
        m_schemaBroken = m_store->lacksIndex();
        return SeekResult::Failed;
    }
    // A seek that finds nothing leaves the cursor on the record shown.
    if (!row)
        return SeekResult::NotFound;
    return moveTo(row) ? SeekResult::Found : SeekResult::Failed;
}

bool BoundCursor::addNew()
{
    if (!storePending())
        return false;
    m_row.reset();
    m_isNew = true;
    m_loaded = {};
    m_buffer = {};
    clearEdits();
    return true;
}

bool BoundCursor::deleteCurrent()
{
    if (!storePending())
        return false;
    if (!m_row)
        return true;
    if (!m_store->deleteRow(*m_row))
        return false;
    return moveTo(std::nullopt);
}

std::optional<QStringList> BoundCursor::walkIds()
{
    const auto rows = m_store->readIds();
    if (!rows)
        return std::nullopt;
    QStringList ids;
    ids.reserve(rows->size());
    for (const IdRow &row : *rows)
        ids.append(row.id);
    return ids;
}

SeekResult LookupCursor::seek(const QString &id)
{
    bool failed = false;
    const auto row = m_store->findRow(id, &failed);
    if (failed)
        return SeekResult::Failed;
    return row ? SeekResult::Found : SeekResult::NotFound;
}

} // namespace records
