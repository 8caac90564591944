#pragma once

#include "ConditionalWrite.h"
#include "TestStore.h"

#include <QSqlDatabase>

namespace records {

// Tests in an SQLite file, shared with other processes: WAL journal and a busy time-out,
// so two stations or a script can use one file at once.
class SqliteTestStore : public TestStore
{
public:
    static constexpr int BusyTimeoutMs = 2000;

    SqliteTestStore();
    ~SqliteTestStore() override;

    // The SQLite URI that opens an existing file at `path` for reading and writing.
    static QString uriFor(const QString &path);

    bool open(const QString &path) override;
    void close() override;
    QString path() const override { return m_path; }

    std::optional<QList<IdRow>> readIds() override;
    std::optional<QList<TestRecord>> readAll() override;
    std::optional<RowId> firstRow(bool *failed) override;
    std::optional<RowId> findRow(const QString &id, bool *failed) override;
    std::optional<TestRecord> readRow(RowId row) override;
    std::optional<RowId> insertRow(const TestRecord &record) override;
    WriteResult updateRow(const RowUpdate &update) override;
    WriteResult deleteRow(RowId row, const TestRecord &expected) override;
    bool beginBatch() override;
    bool endBatch(bool commit) override;
    QString lastError() const override { return m_error; }
    bool lacksIndex() const override { return m_lacksIndex; }

private:
    bool fail(const QString &message);
    bool checkTable();
    bool checkIndex();
    WriteTarget writeTarget() const;
    bool stillTheOpenedFile();

    QString m_connection;
    QString m_path;
    QString m_error;
    std::optional<std::pair<quint64, quint64>> m_opened; // device and inode of the file
    bool m_indexChecked = false;
    bool m_lacksIndex = false;
    bool m_inBatch = false;
};

} // namespace records
