#include "PostgresTestStore.h"

#include "ConditionalWrite.h"
#include "Schema.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <atomic>

namespace records {
namespace {

const QString Driver = QStringLiteral("QPSQL");
// Without it an unreachable host holds the window for the system's TCP time-out (minutes).
const QString DefaultConnectTimeout = QStringLiteral("10");

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("korvane-server-%1").arg(counter++);
}

QString text(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

QString table()
{
    return quotedName(Dialect::Postgres, QStringLiteral("Commands"));
}

QString fieldList()
{
    return quotedFields(Dialect::Postgres).join(QStringLiteral(", "));
}

// One conninfo keyword='value' pair, quoted as libpq reads it.
QString conninfoPair(const QString &key, QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QStringLiteral("%1='%2'").arg(key, value);
}

// The query's names and values as libpq gets them: decoded, so that pass%77ord is password.
QList<std::pair<QString, QString>> queryItems(const QString &uri)
{
    return QUrlQuery(QUrl(uri.trimmed())).queryItems(QUrl::FullyDecoded);
}

bool holdsPassword(const QString &uri)
{
    // user:password@ in the authority, or a password parameter (also the client key's);
    // also in URIs QUrl rejects, or that miss the scheme by a blank or a slash. The first
    // colon is the one that counts, which keeps the match linear: with any colon allowed, a
    // long run of colons took quadratic time.
    static const QRegularExpression inAuthority(
        QStringLiteral("^\\s*[a-zA-Z]+:/*[^/?#@:]*:[^/?#@]*@"));
    static const QRegularExpression inQuery(QStringLiteral("[?&]\\s*(ssl)?password\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    if (inAuthority.match(uri).hasMatch() || inQuery.match(uri).hasMatch())
        return true;
    for (const auto &[key, value] : queryItems(uri)) {
        const QString name = key.trimmed().toLower();
        if (name == QLatin1String("password") || name == QLatin1String("sslpassword"))
            return true;
    }
    return false;
}

// Every parameter can go to libpq as it is: a connection keyword (lower-case letters and
// '_'), and no ';', which Qt turns into a blank before libpq sees it. Anything else would
// be dropped with every other parameter, TLS settings included.
bool parametersUsable(const QString &uri)
{
    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    for (const auto &[key, value] : queryItems(uri)) {
        if (!keyword.match(key).hasMatch() || value.contains(QLatin1Char(';')))
            return false;
    }
    return true;
}

// Puts host, port, database, user and the URI's other parameters into the connection. The
// URI is one refusal() took: valid, its parameters libpq keywords without ';'.
void configure(QSqlDatabase &db, const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    db.setHostName(url.host(QUrl::FullyDecoded));
    db.setPort(url.port(-1));
    db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
    db.setUserName(url.userName(QUrl::FullyDecoded));
    QStringList options;
    bool timeoutGiven = false;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
        options.append(conninfoPair(key, value));
    }
    if (!timeoutGiven)
        options.append(conninfoPair(QStringLiteral("connect_timeout"), DefaultConnectTimeout));
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

} // namespace

PostgresTestStore::PostgresTestStore() : m_connection(nextConnectionName()) {}

PostgresTestStore::~PostgresTestStore()
{
    close();
}

bool PostgresTestStore::isServerUri(const QString &path)
{
    // Also what misses the form by a blank or a slash: refused as a URI with a message that
    // never quotes it, rather than quoted whole as a missing file, password and all.
    static const QRegularExpression scheme(QStringLiteral("^\\s*postgres(ql)?:"),
                                           QRegularExpression::CaseInsensitiveOption);
    return scheme.match(path).hasMatch();
}

QString PostgresTestStore::refusal(const QString &uri)
{
    if (holdsPassword(uri))
        return QStringLiteral(
            "The PostgreSQL URI holds a password, which it must not: anyone who can read "
            "CommandsPos.ini could use it. Remove the password from the URI and put it in the "
            "station user's ~/.pgpass file (mode 0600), or in a service of pg_service.conf "
            "with its password in ~/.pgpass, and name that service with ?service=.");
    static const QRegularExpression form(QStringLiteral("^postgres(ql)?://"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (!form.match(uri).hasMatch() || !QUrl(uri, QUrl::StrictMode).isValid() ||
        uri.contains(QLatin1Char(';')) || !parametersUsable(uri))
        return QStringLiteral("The PostgreSQL URI is not one this program can use. Write it as "
                              "postgresql://user@host:port/database, with a Unix socket folder "
                              "as ?host=/folder, parameters named as libpq names them, and no "
                              "';'.");
    return {};
}

QString PostgresTestStore::lookupSql()
{
    // The matches are gathered first, through index CmdID, and only then ordered: left to
    // itself the planner may walk the whole table in "RowID" order looking for the first.
    return QStringLiteral("WITH matches AS MATERIALIZED (SELECT %1 FROM %2 WHERE %3 = %4) "
                          "SELECT %1 FROM matches ORDER BY %1 LIMIT 1")
        .arg(serverRowColumn(), table(),
             serverLookupKey(quotedName(Dialect::Postgres, QStringLiteral("CmdID"))),
             serverLookupKey(QStringLiteral("CAST(? AS text)")));
}

bool PostgresTestStore::fail(const QString &message)
{
    m_error = m_reconnectError.isEmpty() ? message : m_reconnectError;
    m_checkConnection = true;
    return false;
}

WriteResult PostgresTestStore::checked(WriteResult result)
{
    if (result == WriteResult::Failed)
        fail(m_error);
    return result;
}

bool PostgresTestStore::connect()
{
    const QString refused = refusal(m_path);
    if (!refused.isEmpty())
        return fail(refused);
    if (!QSqlDatabase::isDriverAvailable(Driver))
        return fail(QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed; on Debian "
                                   "it is the package libqt6sql6-psql."));
    QSqlDatabase db = QSqlDatabase::addDatabase(Driver, m_connection);
    configure(db, m_path);
    if (!db.open())
        return fail(QStringLiteral("The test library %1 cannot be reached:\n%2")
                        .arg(m_path, sqlErrorText(db.lastError())));
    // A row another session holds locked (a transaction left open in psql) would otherwise
    // hold the window for as long as that session likes; a station waits as long as it does
    // for a locked SQLite file, then reports the lock.
    QSqlQuery limit(db);
    if (!limit.exec(QStringLiteral("SET lock_timeout = %1").arg(LockTimeoutMs)))
        return fail(sqlErrorText(limit.lastError()));
    return true;
}

QSqlDatabase PostgresTestStore::connection()
{
    if (m_checkConnection && !m_inBatch && QSqlDatabase::contains(m_connection)) {
        m_checkConnection = false;
        bool alive = false;
        {
            QSqlQuery probe(QSqlDatabase::database(m_connection, false));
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

bool PostgresTestStore::open(const QString &path)
{
    m_error.clear(); // an error of an earlier library is not this open's
    m_reconnectError.clear();
    m_indexChecked = false;
    m_lacksIndex = false;
    // Opening the same library again (the next activation) keeps a connection that still
    // works: each statement sees all that was committed before it, so nothing is gained by
    // a new one but a server process start and its set-up.
    if (path == m_path && QSqlDatabase::contains(m_connection) && checkTable())
        return true;
    close();
    m_path = path;
    m_error.clear(); // nor is the failed check of the connection just closed
    return connect() && checkTable();
}

void PostgresTestStore::close()
{
    m_inBatch = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool PostgresTestStore::createTable(const QString &uri, QString *error)
{
    PostgresTestStore store;
    store.m_path = uri;
    bool ok = store.connect();
    QSqlDatabase db = QSqlDatabase::database(store.m_connection, false);
    ok = ok && (db.transaction() || store.fail(sqlErrorText(db.lastError())));
    for (const QString &statement : schemaStatements(Dialect::Postgres)) {
        QSqlQuery query(db);
        ok = ok && (query.exec(statement) || store.fail(sqlErrorText(query.lastError())));
    }
    ok = ok && (db.commit() || store.fail(sqlErrorText(db.lastError())));
    if (!ok)
        *error = store.m_error;
    return ok;
}

bool PostgresTestStore::checkTable()
{
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("SELECT %1, %2 FROM %3 LIMIT 0")
                        .arg(serverRowColumn(), fieldList(), table())))
        return fail(QStringLiteral("%1:\n%2").arg(m_path, sqlErrorText(query.lastError())));
    return true;
}

bool PostgresTestStore::checkIndex()
{
    if (m_indexChecked)
        return true;
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class "
                                 "c ON c.oid = i.indexrelid WHERE i.indrelid = to_regclass(?) "
                                 "AND c.relname = ?"));
    query.addBindValue(table());
    query.addBindValue(QStringLiteral("CmdID"));
    if (!query.exec())
        return fail(sqlErrorText(query.lastError()));
    if (query.next()) {
        m_indexChecked = true;
        return true;
    }
    m_lacksIndex = true;
    return fail(QStringLiteral("'CmdID' is not an index of table Commands in %1.").arg(m_path));
}

std::optional<QList<IdRow>> PostgresTestStore::readIds()
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                        .arg(serverRowColumn(), quotedName(Dialect::Postgres, "CmdID"), table()))) {
        fail(sqlErrorText(query.lastError()));
        return std::nullopt;
    }
    QList<IdRow> rows;
    while (query.next())
        rows.append({query.value(0).toLongLong(), text(query.value(1))});
    return rows;
}

std::optional<QList<TestRecord>> PostgresTestStore::readAll()
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                        .arg(fieldList(), table(), serverRowColumn()))) {
        fail(sqlErrorText(query.lastError()));
        return std::nullopt;
    }
    QList<TestRecord> rows;
    while (query.next())
        rows.append({text(query.value(0)), text(query.value(1)), text(query.value(2)),
                     text(query.value(3))});
    return rows;
}

std::optional<RowId> PostgresTestStore::firstRow(bool *failed)
{
    QSqlQuery query(connection());
    *failed = !query.exec(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 LIMIT 1").arg(serverRowColumn(), table()));
    if (*failed) {
        fail(sqlErrorText(query.lastError()));
        return std::nullopt;
    }
    return query.next() ? std::optional(query.value(0).toLongLong()) : std::nullopt;
}

std::optional<RowId> PostgresTestStore::findRow(const QString &id, bool *failed)
{
    *failed = !checkIndex();
    if (*failed)
        return std::nullopt;
    QSqlQuery query(connection());
    query.prepare(lookupSql());
    query.addBindValue(bindableText(id));
    *failed = !query.exec();
    if (*failed) {
        fail(sqlErrorText(query.lastError()));
        return std::nullopt;
    }
    return query.next() ? std::optional(query.value(0).toLongLong()) : std::nullopt;
}

std::optional<TestRecord> PostgresTestStore::readRow(RowId row)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(fieldList(), table(), serverRowColumn()));
    query.addBindValue(row);
    if (!query.exec()) {
        fail(sqlErrorText(query.lastError()));
        return std::nullopt;
    }
    if (!query.next()) {
        fail(QStringLiteral("The test record was removed from %1.").arg(m_path));
        return std::nullopt;
    }
    return TestRecord{text(query.value(0)), text(query.value(1)), text(query.value(2)),
                      text(query.value(3))};
}

std::optional<RowId> PostgresTestStore::insertRow(const TestRecord &record)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?) RETURNING %3")
                      .arg(table(), fieldList(), serverRowColumn()));
    for (const QString *value :
         {&record.CmdID, &record.CommandDetail0, &record.CommandDetail1, &record.Instructions})
        query.addBindValue(bindableText(*value));
    if (!query.exec() || !query.next()) {
        fail(sqlErrorText(query.lastError()));
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// The shared conditional writes, with the identity column as the row key: identity values
// are never reused, and the Test ID as read is part of every condition all the same.
WriteResult PostgresTestStore::updateRow(const RowUpdate &update)
{
    return checked(runUpdate(writeTarget(), update, &m_error));
}

WriteResult PostgresTestStore::deleteRow(RowId row, const TestRecord &expected)
{
    return checked(runDelete(writeTarget(), row, expected, &m_error));
}

WriteTarget PostgresTestStore::writeTarget()
{
    return {connection(), Dialect::Postgres, serverRowColumn(), m_inBatch};
}

bool PostgresTestStore::beginBatch()
{
    m_inBatch = beginTransaction(connection(), &m_error);
    return m_inBatch;
}

bool PostgresTestStore::endBatch(bool commit)
{
    // The batch's own session: a new one would end no transaction and report that as done.
    const bool ended =
        endTransaction(QSqlDatabase::database(m_connection, false), commit, &m_error);
    m_inBatch = false;
    m_checkConnection = m_checkConnection || !ended;
    return ended;
}

} // namespace records
