#pragma once

#include "TestStore.h"

#include <array>
#include <memory>

namespace records {

enum class SeekResult { Found, NotFound, Failed };

// The bound cursor: its current record is what the four bound boxes show. Edits made in the
// boxes are held here and written into that record, by its row, whenever the cursor leaves
// it and when the window closes; a failed write keeps the cursor and the edits where they are.
class BoundCursor
{
public:
    explicit BoundCursor(std::unique_ptr<TestStore> store);

    bool open(const QString &path); // re-opens and moves to the first stored record
    bool refresh() { return open(m_store->path()); }
    bool moveFirst();
    SeekResult seek(const QString &id);
    bool addNew();
    bool deleteCurrent();
    bool storePending();
    // Every Test ID in stored order, read in one walk of the table.
    std::optional<QStringList> walkIds();

    // An edit typed (or put by the program) into the box bound to this field.
    void edit(Field field, const QString &value);
    bool hasPendingEdits() const;

    bool hasCurrent() const { return m_row.has_value() || m_isNew; }
    const TestRecord &shown() const { return m_buffer; }
    QString lastError() const { return m_store->lastError(); }
    // The database lacks what the program needs (table or index): nothing can go on.
    bool schemaBroken() const { return m_schemaBroken; }
    TestStore &store() { return *m_store; }

private:
    bool moveTo(std::optional<RowId> row);
    void clearEdits() { m_edited.fill(false); }

    std::unique_ptr<TestStore> m_store;
    std::optional<RowId> m_row;
    bool m_isNew = false;
    bool m_schemaBroken = false;
    TestRecord m_loaded;
    TestRecord m_buffer;
    std::array<bool, 4> m_edited{};
};

// The lookup cursor: tells whether a Test ID exists, seeing every record stored at the time
// of the question, whoever stored it.
class LookupCursor
{
public:
    explicit LookupCursor(std::unique_ptr<TestStore> store) : m_store(std::move(store)) {}

    bool open(const QString &path) { return m_store->open(path); }
    SeekResult seek(const QString &id);
    QString lastError() const { return m_store->lastError(); }
    bool schemaBroken() const { return m_store->lacksIndex(); }

private:
    std::unique_ptr<TestStore> m_store;
};

} // namespace records
