#include "SqlTestStore.h"

#include "ServerDeadline.h"
#include "settings/TextCodec.h"
#include "ShownLocation.h"
#include "SqlStoreWatch.h"

#include <QSqlError>
#include <QVariant>
#include <atomic>

namespace records {
namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("korvane-tests-%1").arg(counter++);
}

// NULL reads as empty; empty text is written as '' rather than NULL.
QString text(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// A field read by the dialect's storedColumns(): its value, and its bytes.
StoredField storedAt(const QVariant &value, const QVariant &bytes)
{
    using Kind = StoredField::Kind;
    if (value.isNull())
        return bytes.isNull() ? StoredField{Kind::Null, {}, 0}
                              : StoredField{Kind::Text, bytes.toByteArray(), 0};
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return {Kind::Blob, value.toByteArray(), 0};
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return {Kind::Integer, bytes.toByteArray(), 0};
    case QMetaType::Double:
        return {Kind::Real, bytes.toByteArray(), value.toDouble()};
    default:
        break;
    }
    if (bytes.isNull()) // the engine's text, which it gave as text
        return {};
    return {Kind::Text, bytes.toByteArray(), 0};
}

// The fields read by storedFieldList(), from the query's column `column` on.
TestRecord recordAt(const QSqlQuery &query, int column = 0)
{
    TestRecord record;
    for (const Field field : allFields) {
        const QVariant value = query.value(column);
        StoredField stored = storedAt(value, query.value(column + 1));
        column += 2;
        QString &text = fieldRef(record, field);
        text = stored.kind == StoredField::Kind::AsShown ? value.toString() : shownText(stored);
        // Text that is valid UTF-8 is its shown text in UTF-8: kept once, as text. Not when
        // it begins with a byte-order mark, which an engine may drop from text it is given
        // (SQLite from UTF-16): a copy writes those bytes as they are.
        if (stored.kind == StoredField::Kind::Text && stored.bytes.isValidUtf8() &&
            !stored.bytes.startsWith("\xEF\xBB\xBF"))
            stored = {};
        storedRef(record, field) = stored;
    }
    return record;
}

// A Test ID read by the dialect's idColumn(): text, or bytes as stored.
QString idAt(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return shownText({StoredField::Kind::Text, value.toByteArray(), 0});
    return text(value);
}

// The Test ID as an older tool would have stored it, when that differs from its UTF-8.
std::optional<QByteArray> legacyBytes(const QString &id)
{
    const auto bytes = text::encode(id, text::Encoding::Windows1252);
    if (!bytes || *bytes == id.toUtf8())
        return std::nullopt;
    return bytes;
}

} // namespace

SqlTestStore::SqlTestStore(std::unique_ptr<SqlDialect> dialect)
    : m_dialect(std::move(dialect)), m_connection(nextConnectionName())
{
}

SqlTestStore::~SqlTestStore()
{
    close();
}

QString SqlTestStore::table() const
{
    return m_dialect->quoted(QStringLiteral("Commands"));
}

QString SqlTestStore::fieldList() const
{
    return quotedFields(m_dialect->kind()).join(QStringLiteral(", "));
}

QString SqlTestStore::storedFieldList() const
{
    QStringList columns;
    for (const QString &field : quotedFields(m_dialect->kind()))
        columns.append(m_dialect->storedColumns(field));
    return columns.join(QStringLiteral(", "));
}

QString SqlTestStore::lastError() const
{
    if (m_path.isEmpty())
        return m_error;
    return QString(m_error).replace(m_path, shownLocation(m_path));
}

bool SqlTestStore::fail(const QString &message, bool passes)
{
    // A session that could not be opened again may be a server restarting.
    m_passes = passes || !m_reconnectError.isEmpty();
    m_failed = true;
    m_error = m_reconnectError.isEmpty() ? message : m_reconnectError;
    m_checkConnection = m_dialect->sessionsEnd();
    return false;
}

// The server's words about the connection it lost are not the cause: it did not answer.
bool SqlTestStore::stalled()
{
    m_reconnectError.clear();
    return fail(QStringLiteral("The test library did not answer within %1 s: the server, or "
                               "the network to it, has stalled. The session with it was ended; "
                               "Retry opens a new one.")
                    .arg(m_dialect->answerLimitMs() / 1000),
                true);
}

WriteResult SqlTestStore::checked(WriteResult result)
{
    if (result == WriteResult::Failed)
        fail(m_error);
    return result;
}

bool SqlTestStore::run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    query.setForwardOnly(true);
    // Only statements with values are prepared: the server prepares none of its schema
    // statements, and preparing costs it a round trip.
    bool ok = values.isEmpty() || query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    ok = ok && (values.isEmpty() ? query.exec(sql) : query.exec());
    if (ok)
        return true;
    QString reason = sqlErrorText(query.lastError(), m_dialect->kind());
    if (reason.isEmpty()) // Qt gives no text when the connection is not open
        reason = QStringLiteral("The connection to the test database is not open.");
    return fail(reason, m_dialect->passes(query.lastError()));
}

bool SqlTestStore::connect()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect->driver(), m_connection);
    QString error;
    return m_dialect->connect(db, m_path, &error) || fail(error);
}

QSqlDatabase SqlTestStore::connection()
{
    if (m_checkConnection && !m_inBatch && QSqlDatabase::contains(m_connection)) {
        m_checkConnection = false;
        bool alive = false;
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            const ServerDeadline deadline(m_dialect->socketOf(db),
                                          std::chrono::milliseconds(m_dialect->answerLimitMs()));
            QSqlQuery probe(db);
            alive = probe.exec(QStringLiteral("SELECT 1"));
        }
        // The server ended the session (a restart, a fail-over, an idle session cut): a new
        // one, so that Retry or the next lookup works without a restart of the program.
        m_reconnectError.clear();
        if (!alive) {
            close();
            if (!connect())
                m_reconnectError = m_error; // what the statements on it fail for
        }
    }
    return QSqlDatabase::database(m_connection, false);
}

bool SqlTestStore::open(const QString &path)
{
    m_error.clear(); // an error of an earlier database is not this open's
    m_reconnectError.clear();
    m_indexChecked = false;
    m_lacksIndex = false;
    // Opening the same library again (the next activation) keeps a connection that still
    // works: each statement sees all that was committed before it, so nothing is gained by a
    // new one but a server process start, or the file's schema read again. A server session
    // is checked after any failure (connection()); a file's connection is kept only while
    // nothing failed on it, the path still names the file it opened, and what it holds of
    // the file in memory may still be trusted.
    if (keepsSession(path)) {
        if (checkTable())
            return true;
        // A lock on the file is no fault of the connection: a new one would wait once more.
        if (m_passes && !m_dialect->sessionsEnd())
            return false;
    }
    close();
    m_path = path;
    m_error.clear(); // nor is the failed check of the connection just closed
    m_failed = false;
    return connect() && checkTable();
}

bool SqlTestStore::keepsSession(const QString &path)
{
    if (path != m_path || !QSqlDatabase::contains(m_connection))
        return false;
    if (m_dialect->sessionsEnd())
        return true;
    QString replaced;
    return !m_failed && m_dialect->stillOpened(path, &replaced) && m_dialect->sessionCurrent(path);
}

void SqlTestStore::close()
{
    m_inBatch = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

QByteArray SqlTestStore::changeStamp()
{
    if (m_connection.isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return {};
    const Watch watch(*this); // a stalled server gives no stamp, and the full read reports it
    return m_dialect->changeStamp(db, m_path);
}

bool SqlTestStore::createTable(const QString &path, QString *error)
{
    SqlTestStore store(dialectFor(path));
    store.m_path = path;
    bool ok = store.connect();
    QSqlDatabase db = QSqlDatabase::database(store.m_connection, false);
    ok = ok &&
         (db.transaction() || store.fail(sqlErrorText(db.lastError(), store.m_dialect->kind())));
    for (const QString &statement : schemaStatements(store.m_dialect->kind())) {
        QSqlQuery query(db);
        ok = ok && store.run(query, statement);
    }
    ok = ok && (db.commit() || store.fail(sqlErrorText(db.lastError(), store.m_dialect->kind())));
    if (!ok)
        *error = store.lastError();
    return ok;
}

bool SqlTestStore::checkTable()
{
    const Watch watch(*this);
    QSqlDatabase db = connection();
    const QString refused = m_dialect->notATable(db, m_path);
    if (!refused.isEmpty())
        return fail(refused);
    {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("SELECT %1, %2 FROM %3 LIMIT 0")
                            .arg(m_dialect->rowKey(), fieldList(), table())))
            return fail(m_dialect->tableUnusable(m_path, m_error), m_passes);
    }
    m_dialect->adopt(db);
    return true;
}

bool SqlTestStore::checkIndex()
{
    if (m_indexChecked)
        return true;
    QSqlQuery query(connection());
    if (!run(query, m_dialect->indexSql()))
        return false;
    if (query.next()) {
        m_indexChecked = true;
        return true;
    }
    m_lacksIndex = true;
    return fail(QStringLiteral("'CmdID' is not an index of table Commands in %1.").arg(m_path));
}

std::optional<IdColumn> SqlTestStore::readIds()
{
    const Watch watch(*this);
    QSqlDatabase db = connection();
    // The Test ID as stored (bytes where the engine keeps other than text), decoded below
    // as every field is.
    TextColumn column = m_dialect->readIdTexts(db);
    if (column.status == TextColumn::Status::Read)
        return std::move(column.ids);
    if (column.status == TextColumn::Status::Failed) {
        fail(sqlErrorText(column.error, m_dialect->kind()), m_dialect->passes(column.error));
        return std::nullopt;
    }
    QSqlQuery query(db);
    const QString id = m_dialect->idColumn(m_dialect->quoted("CmdID"));
    if (!run(query,
             QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(id, table(), m_dialect->rowKey())))
        return std::nullopt;
    IdColumn ids;
    while (query.next())
        ids.append(idAt(query.value(0)));
    return ids;
}

std::optional<QList<TestRecord>> SqlTestStore::readAll()
{
    const Watch watch(*this);
    QSqlQuery query(connection());
    if (!run(query, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                        .arg(storedFieldList(), table(), m_dialect->rowKey())))
        return std::nullopt;
    QList<TestRecord> rows;
    while (query.next())
        rows.append(recordAt(query));
    return rows;
}

// Rows as the engine hands them over, one at a time (the server's single-row mode): an
// export of any size holds one row.
class SqlTestStore::Reader : public TestSource
{
public:
    explicit Reader(SqlTestStore &store)
        : m_store(store), m_watch(store), m_query(store.connection())
    {
        m_ok = store.run(m_query, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                      .arg(store.storedFieldList(), store.table(),
                                           store.m_dialect->rowKey()));
        if (!m_ok)
            m_error = store.lastError();
    }

    std::optional<TestRecord> next() override
    {
        if (!m_ok)
            return std::nullopt;
        m_watch.answered();
        if (m_query.next()) {
            ++m_origin;
            return recordAt(m_query);
        }
        m_ok = false;
        if (m_query.lastError().isValid())
            m_store.fail(sqlErrorText(m_query.lastError(), m_store.m_dialect->kind()),
                         m_store.m_dialect->passes(m_query.lastError()));
        if (m_watch.expired())
            m_store.stalled();
        if (m_query.lastError().isValid() || m_watch.expired())
            m_error = m_store.lastError();
        return std::nullopt;
    }
    QString error() const override { return m_error; }
    qint64 origin() const override { return m_origin; }
    bool storedForms() const override { return true; }

private:
    SqlTestStore &m_store;
    Watch m_watch;
    QSqlQuery m_query;
    bool m_ok = false;
    qint64 m_origin = 0;
    QString m_error;
};

std::unique_ptr<TestSource> SqlTestStore::readInOrder()
{
    return std::make_unique<Reader>(*this);
}

std::optional<RowId> SqlTestStore::firstKey(const QString &sql, const QVariantList &values,
                                            bool *failed)
{
    QSqlQuery query(connection());
    *failed = !run(query, sql, values);
    if (*failed || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

std::optional<RowId> SqlTestStore::firstRow(bool *failed)
{
    const Watch watch(*this);
    return firstKey(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 LIMIT 1").arg(m_dialect->rowKey(), table()),
        {}, failed);
}

// A statement without values: the server runs it in one exchange, where a prepared one
// takes three (prepare, execute, deallocate), and the window asks for it at every return.
std::optional<std::pair<RowId, TestRecord>> SqlTestStore::firstRecord(bool *failed)
{
    const Watch watch(*this);
    QSqlQuery query(connection());
    *failed = !run(query, QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1 LIMIT 1")
                              .arg(m_dialect->rowKey(), storedFieldList(), table()));
    if (*failed || !query.next())
        return std::nullopt;
    return std::pair(query.value(0).toLongLong(), recordAt(query, 1));
}

std::optional<RowId> SqlTestStore::findRow(const QString &id, bool *failed)
{
    const Watch watch(*this);
    *failed = !checkIndex();
    if (*failed)
        return std::nullopt;
    const auto row = lookup(id, failed);
    if (row || *failed || m_dialect->lookupOtherTypesSql().isEmpty())
        return row;
    return firstKey(m_dialect->lookupOtherTypesSql(), {bindableText(id)}, failed);
}

// The first row holding the Test ID as lookups compare it: as its text, else as the bytes
// an older tool would have stored for it (Windows-1252), where the database can hold them.
std::optional<RowId> SqlTestStore::lookup(const QString &id, bool *failed)
{
    const auto row = firstKey(m_dialect->lookupSql(), {bindableText(id)}, failed);
    const auto bytes = legacyBytes(id);
    if (row || *failed || !bytes || m_dialect->lookupBytesSql().isEmpty())
        return row;
    return firstKey(m_dialect->lookupBytesSql(), {*bytes}, failed);
}

std::optional<TestRecord> SqlTestStore::readRow(RowId row)
{
    const Watch watch(*this);
    QSqlQuery query(connection());
    if (!run(query,
             QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                 .arg(storedFieldList(), table(), m_dialect->rowKey()),
             {row}))
        return std::nullopt;
    if (!query.next()) {
        fail(QStringLiteral("The test record was removed from %1.").arg(m_path));
        return std::nullopt;
    }
    return recordAt(query);
}

// A write transaction of its own, begun as the dialect needs it for inserts.
bool SqlTestStore::begin()
{
    QSqlQuery query(connection());
    return query.exec(m_dialect->beginWrite()) ||
           fail(sqlErrorText(query.lastError(), m_dialect->kind()));
}

bool SqlTestStore::finish(bool commit)
{
    QString error;
    if (endTransaction(QSqlDatabase::database(m_connection, false), m_dialect->kind(), commit,
                       &error))
        return true;
    return fail(error);
}

Inserted SqlTestStore::insertRow(const TestRecord &record)
{
    const Watch watch(*this);
    using Status = Inserted::Status;
    if (!m_dialect->stillOpened(m_path, &m_error) || !checkIndex())
        return {};
    if (m_inBatch)
        return insertChecked(record);
    if (!begin())
        return {};
    const Inserted result = insertChecked(record);
    if (!finish(result.status == Status::Added))
        return {};
    return result;
}

// Inside a transaction: the Test ID reserved against other inserts, looked up as every
// lookup compares it, and the row added only when no row holds it.
Inserted SqlTestStore::insertChecked(const TestRecord &record)
{
    using Status = Inserted::Status;
    const QVariantList id{bindableText(record.CmdID)};
    if (!m_dialect->guardInserts().isEmpty()) {
        QSqlQuery guard(connection());
        if (!run(guard, m_dialect->guardInserts()))
            return {};
    }
    if (!m_dialect->reserveId().isEmpty()) {
        QSqlQuery reserve(connection());
        if (!run(reserve, m_dialect->reserveId(), id))
            return {};
    }
    bool failed = false;
    if (const auto holder = lookup(record.CmdID, &failed); holder || failed)
        return {failed ? Status::Failed : Status::IdTaken, holder.value_or(0)};
    QVariantList values;
    const QString expressions = storedValues(record, &values);
    if (expressions.isEmpty())
        return {}; // a field this database cannot hold; lastError() names it
    QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table(), fieldList(), expressions);
    if (m_dialect->insertReturnsKey())
        sql += QStringLiteral(" RETURNING ") + m_dialect->rowKey();
    QSqlQuery query(connection());
    if (!run(query, sql, values))
        return {};
    if (!m_dialect->insertReturnsKey())
        return {Status::Added, query.lastInsertId().toLongLong()};
    if (!query.next()) {
        fail(QStringLiteral("The test database gave no key for the test it stored."));
        return {};
    }
    return {Status::Added, query.value(0).toLongLong()};
}

// Said in plain words here, before the engine refuses it in its own (without naming the
// test, when it comes in bulk); empty when the field can be held.
QString SqlTestStore::nulRefusal(const TestRecord &record, Field field) const
{
    if (m_dialect->holdsNul())
        return {};
    const StoredField &stored = record.stored[static_cast<size_t>(field)];
    const bool holds = stored.kind == StoredField::Kind::AsShown
                           ? fieldRef(record, field).contains(QChar(u'\0'))
                           : stored.bytes.contains('\0');
    if (!holds)
        return {};
    return QStringLiteral("Test \"%1\": %2 cannot be stored in %3 as it is: it holds a NUL byte "
                          "(character 0), which text in this database cannot hold.")
        .arg(record.CmdID, columnName(field), m_path);
}

// The four values of an insert: typed text as text, a field read elsewhere as it was stored
// there (a copy keeps its bytes). Empty, with lastError() set, when one cannot be held.
QString SqlTestStore::storedValues(const TestRecord &record, QVariantList *values)
{
    QStringList expressions;
    for (const Field field : allFields) {
        const StoredField &stored = record.stored[static_cast<size_t>(field)];
        if (const QString refusal = nulRefusal(record, field); !refusal.isEmpty()) {
            fail(refusal);
            return {};
        }
        if (stored.kind == StoredField::Kind::AsShown) {
            expressions.append(QStringLiteral("?"));
            values->append(bindableText(fieldRef(record, field)));
            continue;
        }
        QVariant bind;
        QString reason;
        const QString expression = m_dialect->storedValue(stored, &bind, &reason);
        if (expression.isEmpty()) {
            fail(QStringLiteral("Test \"%1\": %2 cannot be stored in %3 as it is: %4.")
                     .arg(record.CmdID, columnName(field), m_path, reason));
            return {};
        }
        expressions.append(expression);
        if (bind.isValid())
            values->append(bind);
    }
    return expressions.join(QStringLiteral(", "));
}

WriteResult SqlTestStore::updateRow(const RowUpdate &update)
{
    const Watch watch(*this);
    if (!m_dialect->stillOpened(m_path, &m_error))
        return WriteResult::Failed;
    return checked(runUpdate(writeTarget(), update, &m_error));
}

WriteResult SqlTestStore::deleteRow(RowId row, const TestRecord &expected)
{
    const Watch watch(*this);
    if (!m_dialect->stillOpened(m_path, &m_error))
        return WriteResult::Failed;
    return checked(runDelete(writeTarget(), row, expected, &m_error));
}

WriteTarget SqlTestStore::writeTarget()
{
    return {connection(), m_dialect->kind(), m_dialect->rowKey(), m_inBatch,
            m_dialect->textAsBytes()};
}

bool SqlTestStore::beginBatch()
{
    const Watch watch(*this);
    m_inBatch = begin();
    return m_inBatch;
}

bool SqlTestStore::endBatch(bool commit)
{
    const Watch watch(*this);
    // The batch's own session: a new one would end no transaction and report that as done.
    const bool ended = endTransaction(QSqlDatabase::database(m_connection, false),
                                      m_dialect->kind(), commit, &m_error);
    m_inBatch = false;
    if (!ended)
        fail(m_error);
    return ended;
}

} // namespace records
