#pragma once

#include "ConditionalWrite.h"
#include "SqlDialect.h"
#include "TestStore.h"

#include <QSqlQuery>
#include <memory>

namespace records {

// The one store for every SQL engine: each statement is prepared, run and its failure turned
// into a message on one path; what an engine does its own way is its dialect's. Writes are
// conditional on what was read (ConditionalWrite.h). On an engine whose sessions can end (a
// server restart), the statement after a failure first checks the session and opens a new
// one when it was lost, so Retry works without a restart of the program.
class SqlTestStore : public TestStore
{
public:
    explicit SqlTestStore(std::unique_ptr<SqlDialect> dialect);
    ~SqlTestStore() override;

    // Creates table Commands and its index in the existing database `path` names.
    static bool createTable(const QString &path, QString *error);

    bool open(const QString &path) override;
    void close() override;
    QString path() const override { return m_path; }

    std::optional<IdColumn> readIds() override;
    std::optional<QList<TestRecord>> readAll() override;
    std::optional<RowId> firstRow(bool *failed) override;
    std::optional<std::pair<RowId, TestRecord>> firstRecord(bool *failed) override;
    std::optional<RowId> findRow(const QString &id, bool *failed) override;
    std::optional<TestRecord> readRow(RowId row) override;
    Inserted insertRow(const TestRecord &record) override;
    WriteResult updateRow(const RowUpdate &update) override;
    WriteResult deleteRow(RowId row, const TestRecord &expected) override;
    Appended appendAll(TestSource &source) override;
    std::unique_ptr<TestSource> readInOrder() override;
    bool beginBatch() override;
    bool endBatch(bool commit) override;
    // The message, with the location shown without anything that could be a secret.
    QString lastError() const override;
    bool lacksIndex() const override { return m_lacksIndex; }
    bool troublePasses() const override { return m_passes; }
    QByteArray changeStamp() override;

private:
    class Watch;
    class Reader;

    bool fail(const QString &message, bool passes = false);
    bool stalled();
    bool connect();
    // Whether opening the library at path again may go on with the session it has.
    bool keepsSession(const QString &path);
    bool checkTable();
    bool checkIndex();
    // The connection, opened again first when the last failure may have been its loss.
    QSqlDatabase connection();
    // Prepares sql with the values bound in order and runs it; false with lastError() set.
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {});
    std::optional<RowId> firstKey(const QString &sql, const QVariantList &values, bool *failed);
    bool begin();
    bool finish(bool commit);
    Inserted insertChecked(const TestRecord &record);
    std::optional<RowId> lookup(const QString &id, bool *failed);
    QString storedValues(const TestRecord &record, QVariantList *values);
    QString nulRefusal(const TestRecord &record, Field field) const;
    Appended appendInTransaction(TestSource &source, Watch &watch);
    bool loadRows(TestSource &source, std::deque<qint64> &origins, Watch &watch,
                  qint64 *refused);
    Appended checkAppended(RowId before, const std::deque<qint64> &origins, bool anyTypes);
    bool addedAfter(RowId before, qint64 added);
    // The first added row whose Test ID an earlier row holds, and that earlier row.
    std::optional<std::pair<RowId, RowId>> firstClash(RowId before, bool anyTypes, bool *failed);
    std::optional<qint64> originOf(RowId before, RowId row, const std::deque<qint64> &origins);
    WriteTarget writeTarget();
    WriteResult checked(WriteResult result);
    QString table() const;
    QString fieldList() const;
    QString storedFieldList() const;

    std::unique_ptr<SqlDialect> m_dialect;
    QString m_connection;
    QString m_path;
    QString m_error;
    bool m_indexChecked = false;
    bool m_lacksIndex = false;
    bool m_passes = false; // the last failure may pass by itself
    bool m_inBatch = false;
    bool m_checkConnection = false;
    bool m_failed = false;    // something failed since the connection was opened
    bool m_watched = false;   // an operation's exchanges with the server have a deadline
    QString m_reconnectError; // why a lost session could not be opened again
};

} // namespace records
