#pragma once

#include "SqlDialect.h"

#include <optional>
#include <utility>

namespace records {

// Tests in an SQLite file, shared with other processes: WAL journal and a busy time-out,
// so two stations or a script can use one file at once. Rows are keyed by rowid.
class SqliteDialect : public SqlDialect
{
public:
    static constexpr int BusyTimeoutMs = 2000;

    // The SQLite URI that opens an existing file at `path` for reading and writing.
    static QString uriFor(const QString &path);

    Dialect kind() const override { return Dialect::Sqlite; }
    QString driver() const override { return QStringLiteral("QSQLITE"); }
    QString rowKey() const override { return QStringLiteral("rowid"); }
    QString lookupSql() const override;
    QString lookupBytesSql() const override;
    QString lookupOtherTypesSql() const override;
    QString otherTypesClashSql() const override;
    QString otherTypesPairSql() const override;
    QString storedColumns(const QString &column) const override;
    QString idColumn(const QString &column) const override;
    QString storedValue(const StoredField &value, QVariant *bind, QString *) const override;
    QString indexSql() const override;
    bool insertReturnsKey() const override { return false; }
    // The write lock at once: no other connection can insert between check and insert.
    QString beginWrite() const override { return QStringLiteral("BEGIN IMMEDIATE"); }

    QString idKey(const QString &column) const override
    {
        return column + QStringLiteral(" COLLATE NOCASE");
    }

    bool connect(QSqlDatabase &db, const QString &path, QString *error) override;
    void adopt(QSqlDatabase &db) override;
    QString notATable(QSqlDatabase &db, const QString &path) const override;
    QString tableUnusable(const QString &path, const QString &reason) const override;
    bool stillOpened(const QString &path, QString *error) const override;
    // False once the file was written since the session was opened: a copy over it is
    // written other than through SQLite, which learns of other connections' commits from
    // the WAL index, not from the file, and would go on serving the pages it holds.
    bool sessionCurrent(const QString &path) const override;
    TextColumn readIdTexts(QSqlDatabase &db) override;
    bool sessionsEnd() const override { return false; }
    bool passes(const QSqlError &error) const override;
    // PRAGMA data_version (another connection's commit) and the file's device, inode, size,
    // modification and change times (a file replaced, or written by something other than
    // SQLite; the change time catches a copy that keeps the old modification time).
    QByteArray changeStamp(QSqlDatabase &db, const QString &path) override;
    // One insert prepared on the engine's own handle, each field's UTF-8 bytes bound as they
    // are: no round trip through QString per field (SqliteInsert.cpp).
    std::optional<bool> bulkLoad(QSqlDatabase &db, TestSource &source, std::deque<qint64> &origins,
                                 const std::function<void()> &answered, QSqlError *error,
                                 qint64 *refused) override;

private:
    std::optional<std::pair<quint64, quint64>> m_opened; // device and inode of the file
    QByteArray m_seen; // the file's size and times before the session first read it
};

} // namespace records
