#pragma once

#include "ConditionalWrite.h"
#include "TestStore.h"

namespace records {

// Tests on a PostgreSQL server, reached through Qt's QPSQL driver, shared by every station
// that names the same server. The path is a postgresql:// (or postgres://) URI without a
// password: libpq takes that from ~/.pgpass or a service of pg_service.conf. Rows are told
// apart, and kept in stored order, by the identity column "RowID"; each statement commits
// on its own, so lookups see what other stations committed before them. Writes are
// conditional on what was read, as in every store (ConditionalWrite.h).
class PostgresTestStore : public TestStore
{
public:
    PostgresTestStore();
    ~PostgresTestStore() override;

    static bool isServerUri(const QString &path);
    // Why the URI cannot be used (a password in it, a malformed URI); empty when it can.
    static QString refusal(const QString &uri);
    // The lookup statement, with one ? for the Test ID (tests explain its plan).
    static QString lookupSql();
    // Creates table Commands and its index in the server's database named by the URI.
    static bool createTable(const QString &uri, QString *error);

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
    bool connect();
    bool checkTable();
    bool checkIndex();
    WriteTarget writeTarget();
    // The connection, opened again first when the last failure may have been its loss.
    QSqlDatabase connection();
    WriteResult checked(WriteResult result);

    static constexpr int LockTimeoutMs = 2000;

    QString m_connection;
    QString m_path;
    QString m_error;
    bool m_indexChecked = false;
    bool m_lacksIndex = false;
    bool m_inBatch = false;
    bool m_checkConnection = false;
    QString m_reconnectError; // why the connection lost could not be opened again
};

} // namespace records
