#pragma once

#include "SqlDialect.h"

namespace records {

// Tests on a PostgreSQL server, reached through Qt's QPSQL driver, shared by every station
// that names the same server. The path is a postgresql:// (or postgres://) URI without a
// password: libpq takes that from ~/.pgpass or a service of pg_service.conf. Rows are told
// apart, and kept in stored order, by the identity column "RowID"; each statement commits
// on its own, so lookups see what other stations committed before them.
class PostgresDialect : public SqlDialect
{
public:
    static constexpr int LockTimeoutMs = 2000;
    // The server ends a statement that runs longer (its own deadline, before ours)...
    static constexpr int StatementTimeoutMs = 10000;
    // ...and no answer at all within this ends the session (ServerDeadline).
    static constexpr int AnswerLimitMs = 15000;
    // One statement of an import or copy (the load, the check of every Test ID) may run
    // this long, on both sides.
    static constexpr int BatchStatementLimitMs = 600000;

    static bool isServerUri(const QString &path);
    // Why the URI cannot be used (a password in it, a malformed URI); empty when it can.
    static QString refusal(const QString &uri);
    // The lookup statement, with one ? for the Test ID (tests explain its plan).
    static QString serverLookupSql();

    Dialect kind() const override { return Dialect::Postgres; }
    QString driver() const override { return QStringLiteral("QPSQL"); }
    QString rowKey() const override { return serverRowColumn(); }
    QString lookupSql() const override { return serverLookupSql(); }
    QString lookupBytesSql() const override;
    QString storedColumns(const QString &column) const override;
    QString idColumn(const QString &column) const override;
    QString storedValue(const StoredField &value, QVariant *bind, QString *reason) const override;
    bool textAsBytes() const override { return m_textAsBytes; }
    QString indexSql() const override;
    bool holdsNul() const override { return false; }
    bool insertReturnsKey() const override { return true; }
    QString beginWrite() const override { return QStringLiteral("BEGIN"); }
    QString reserveId() const override;
    QString guardInserts() const override;
    QString idKey(const QString &column) const override { return serverLookupKey(column); }
    QStringList batchSetUp() const override;
    int batchStatementLimitMs() const override { return BatchStatementLimitMs; }
    std::optional<bool> bulkLoad(QSqlDatabase &db, TestSource &source, std::deque<qint64> &origins,
                                 const std::function<void()> &answered, QSqlError *error,
                                 qint64 *refused) override;

    bool connect(QSqlDatabase &db, const QString &path, QString *error) override;
    QString tableUnusable(const QString &path, const QString &reason) const override;
    bool stillOpened(const QString &, QString *) const override { return true; }
    bool sessionsEnd() const override { return true; }
    // The change counter that libraries made by this program keep (CommandsSessionChanges
    // beside Commands, written by the statement trigger `create` installs, firing in every
    // replication role), with the identity of the table, of its storage and of the trigger's
    // settings; empty for a library without such a counter and trigger (then it is read
    // whole).
    QByteArray changeStamp(QSqlDatabase &db, const QString &path) override;
    TextColumn readIdTexts(QSqlDatabase &db) override;
    int socketOf(const QSqlDatabase &db) const override;
    int answerLimitMs() const override { return AnswerLimitMs; }
    bool passes(const QSqlError &error) const override;

private:
    // The schema of the table Commands this session names, quoted, when it holds the change
    // counter; empty until found.
    QString findCounter(QSqlDatabase &db);

    QString m_counterSchema;
    qint64 m_counterSpace = 0; // that schema's oid
    bool m_textAsBytes = false;
    bool m_unicode = false; // the database's encoding is UTF8
};

} // namespace records
