#pragma once

#include "TestRecord.h"

#include <QList>
#include <QString>
#include <optional>

namespace records {

using RowId = qint64;

struct IdRow
{
    RowId row;
    QString id;
};

// One open database of tests, in the stored order of its rows. Every operation reports a
// failure through lastError(); a store never creates the database it is given.
class TestStore
{
public:
    virtual ~TestStore() = default;

    virtual bool open(const QString &path) = 0;
    virtual void close() = 0;
    virtual QString path() const = 0;

    // Every row's Test ID in stored order; nothing when the read failed.
    virtual std::optional<QList<IdRow>> readIds() = 0;
    // Every row in stored order, in one read (copies and exports).
    virtual std::optional<QList<TestRecord>> readAll() = 0;
    virtual std::optional<RowId> firstRow(bool *failed) = 0;
    // First row in stored order whose Test ID equals id, ASCII case ignored.
    virtual std::optional<RowId> findRow(const QString &id, bool *failed) = 0;
    virtual std::optional<TestRecord> readRow(RowId row) = 0;
    virtual std::optional<RowId> insertRow(const TestRecord &record) = 0;
    virtual bool updateRow(RowId row, const TestRecord &record) = 0;
    virtual bool deleteRow(RowId row) = 0;

    // Many writes under one commit, for copies and imports; endBatch(false) undoes them all.
    virtual bool beginBatch() = 0;
    virtual bool endBatch(bool commit) = 0;

    virtual QString lastError() const = 0;
    // The last lookup failed because the table has no index CmdID.
    virtual bool lacksIndex() const = 0;
};

} // namespace records
