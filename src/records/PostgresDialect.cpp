#include "PostgresDialect.h"

#include "ConditionalWrite.h"
#include "LibpqApi.h"
#include "PostgresCopy.h"
#include "Schema.h"
#include "ServerErrors.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace records {
namespace {

// Without it an unreachable host holds the window for the system's TCP time-out (minutes).
const QString DefaultConnectTimeout = QStringLiteral("10");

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
    // As the other checks read them (blanks around the URI trimmed), and as configure()
    // hands them to libpq (not trimmed): a blank such as U+00A0 at the end is a name there.
    const QUrl asGiven(uri, QUrl::StrictMode);
    for (const auto &items : {queryItems(uri), QUrlQuery(asGiven).queryItems(QUrl::FullyDecoded)}) {
        for (const auto &[key, value] : items) {
            if (!keyword.match(key).hasMatch() || value.contains(QLatin1Char(';')))
                return false;
        }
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
    QStringList given;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        given.append(key);
        options.append(conninfoPair(key, value));
    }
    // Every wait on the network has a bound: connecting; a peer gone silent (keepalives);
    // data sent and never acknowledged, as on a cut cable (tcp_user_timeout, ms). Without
    // them a station would wait for the kernel's retries, about 15 minutes.
    const QList<std::pair<QString, QString>> bounds{
        {QStringLiteral("connect_timeout"), DefaultConnectTimeout},
        {QStringLiteral("keepalives"), QStringLiteral("1")},
        {QStringLiteral("keepalives_idle"), QStringLiteral("5")},
        {QStringLiteral("keepalives_interval"), QStringLiteral("2")},
        {QStringLiteral("keepalives_count"), QStringLiteral("3")},
        {QStringLiteral("tcp_user_timeout"), QStringLiteral("15000")},
        {QStringLiteral("application_name"), QStringLiteral("korvanetest")},
    };
    for (const auto &[key, value] : bounds) {
        if (!given.contains(key))
            options.append(conninfoPair(key, value));
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

// The database's encoding, and the columns of table Commands (if it exists) that are not
// text or varchar, as "CmdID character(50)".
QString columnCheckSql()
{
    return QStringLiteral(
        "SELECT getdatabaseencoding(), (SELECT string_agg('column ' || quote_ident(attname) || ' "
        "is ' || "
        "format_type(atttypid, atttypmod), ', ' ORDER BY attnum) FROM pg_catalog.pg_attribute "
        "WHERE attrelid = to_regclass('\"Commands\"') AND NOT attisdropped AND attname IN "
        "('CmdID', 'CommandDetail0', 'CommandDetail1', 'Instructions') AND atttypid NOT IN "
        "('text'::regtype, 'varchar'::regtype))");
}

QString columnTypeError(const QString &path, const QString &columns)
{
    return QStringLiteral(
               "The test library %1 cannot be used: in table Commands, %2. Its four columns "
               "must be of type text or varchar: other types change what is stored (a "
               "character(n) column pads every value with blanks, so Test IDs would show "
               "padded and lookups would miss them). Change the column, for example with "
               "ALTER TABLE \"Commands\" ALTER COLUMN \"CmdID\" TYPE text.")
        .arg(path, columns);
}

} // namespace

bool PostgresDialect::isServerUri(const QString &path)
{
    // Also what misses the form by a blank or a slash: refused as a URI with a message that
    // never quotes it, rather than quoted whole as a missing file, password and all. Matched
    // by hand: a regular expression compiled here costs the program's start a few ms.
    const auto blank = [](QChar c) { return c.isSpace(); }; // a no-break space too
    qsizetype at = 0;
    while (at < path.size() && blank(path.at(at)))
        ++at;
    const QStringView rest = QStringView(path).mid(at);
    const QLatin1String postgres("postgres");
    if (!rest.startsWith(postgres, Qt::CaseInsensitive))
        return false;
    const QStringView after = rest.mid(postgres.size());
    return after.startsWith(QLatin1Char(':')) ||
           after.startsWith(QLatin1String("ql:"), Qt::CaseInsensitive);
}

// Parameters that would let whoever writes CommandsPos.ini in the shared folder send the
// station user's stored password elsewhere: hostaddr connects to another address while
// ~/.pgpass is matched by the host name; servicefile and passfile name files of the writer's.
QString redirectingParameter(const QString &uri)
{
    static const QStringList refused{QStringLiteral("hostaddr"), QStringLiteral("passfile"),
                                     QStringLiteral("servicefile")};
    for (const auto &item : queryItems(uri)) {
        if (refused.contains(item.first))
            return item.first;
    }
    return {};
}

// A parameter holding a URI of its own (dbname=postgresql://u:pw@h/x): libpq may take it as
// a whole connection string, with a login, password and server of its own.
QString nestedUriParameter(const QString &uri)
{
    static const QRegularExpression nested(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*:/"));
    for (const auto &[key, value] : queryItems(uri)) {
        if (nested.match(value).hasMatch())
            return key;
    }
    return {};
}

QString PostgresDialect::refusal(const QString &uri)
{
    if (const QString key = redirectingParameter(uri); !key.isEmpty())
        return QStringLiteral("The PostgreSQL URI sets %1, which this program does not take from "
                              "the station folder: it could send the station's login elsewhere. "
                              "Name the server by its host name, and keep connection files in "
                              "the station user's home folder.")
            .arg(key);
    if (const QString key = nestedUriParameter(uri); !key.isEmpty())
        return QStringLiteral("The PostgreSQL URI holds another URI in its parameter %1, which "
                              "this program does not take: name the server, database and user "
                              "in the URI itself.")
            .arg(key);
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

QString PostgresDialect::serverLookupSql()
{
    // The matches are gathered first, through index CmdID, and only then ordered: left to
    // itself the planner may walk the whole table in "RowID" order looking for the first.
    return QStringLiteral("WITH matches AS MATERIALIZED (SELECT %1 FROM %2 WHERE %3 = %4) "
                          "SELECT %1 FROM matches ORDER BY %1 LIMIT 1")
        .arg(serverRowColumn(), quotedName(Dialect::Postgres, QStringLiteral("Commands")),
             serverLookupKey(quotedName(Dialect::Postgres, QStringLiteral("CmdID"))),
             serverLookupKey(QStringLiteral("CAST(? AS text)")));
}

// Only a SQL_ASCII database holds bytes that are no text; it gives them to a UTF-8 session
// only as bytes (sent as text it refuses them, failing the whole read).
QString PostgresDialect::lookupBytesSql() const
{
    if (!m_textAsBytes)
        return {};
    QString sql = serverLookupSql();
    return sql.replace(QStringLiteral("CAST(? AS text)"),
                       QStringLiteral("convert_from(CAST(? AS bytea), 'SQL_ASCII')"));
}

QString PostgresDialect::storedColumns(const QString &column) const
{
    if (m_textAsBytes)
        return QStringLiteral("NULL, convert_to(%1, 'SQL_ASCII')").arg(column);
    // Qt's driver drops a U+FEFF at the start of a text; such a value comes as its bytes too.
    if (m_unicode)
        return QStringLiteral("%1, CASE WHEN left(%1, 1) = chr(65279) THEN convert_to(%1, "
                              "'UTF8') END")
            .arg(column);
    return QStringLiteral("%1, NULL").arg(column);
}

QString PostgresDialect::idColumn(const QString &column) const
{
    return m_textAsBytes ? QStringLiteral("convert_to(%1, 'SQL_ASCII')").arg(column) : column;
}

// The columns are text: a BLOB or a number from another library is stored as its text,
// bytes as they are where the database keeps bytes, else only when they are UTF-8.
QString PostgresDialect::storedValue(const StoredField &value, QVariant *bind,
                                     QString *reason) const
{
    using Kind = StoredField::Kind;
    if (value.kind == Kind::Null)
        return QStringLiteral("NULL");
    const QByteArray bytes = value.bytes.isNull() ? QByteArray("") : value.bytes;
    if (m_textAsBytes) {
        *bind = bytes;
        return QStringLiteral("convert_from(CAST(? AS bytea), 'SQL_ASCII')");
    }
    const std::optional<QString> text = utf8Text(bytes);
    if (!text) {
        *reason = QStringLiteral("it holds bytes that are not UTF-8 text (shown as "
                                 "Windows-1252: \"%1\"), and this database keeps text as "
                                 "UTF-8 only")
                      .arg(shownText(value));
        return {};
    }
    *bind = *text;
    return QStringLiteral("CAST(? AS text)");
}

QString PostgresDialect::indexSql() const
{
    return QStringLiteral("SELECT 1 FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON "
                          "c.oid = i.indexrelid WHERE i.indrelid = to_regclass('\"Commands\"') "
                          "AND c.relname = 'CmdID'");
}

// Two stations adding the same Test ID at once: the second waits for the first to commit
// and then finds its row. The lock is the Test ID as lookups compare it; it ends with the
// transaction, and lock_timeout bounds the wait.
QString PostgresDialect::reserveId() const
{
    return QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(%1, 0))")
        .arg(serverLookupKey(QStringLiteral("CAST(? AS text)")));
}

// Plain inserts take the table's ROW EXCLUSIVE lock before they look their Test ID up, so
// that an import's SHARE ROW EXCLUSIVE lock makes them wait for its commit and then find its
// rows; they do not wait for one another.
QString PostgresDialect::guardInserts() const
{
    return QStringLiteral("LOCK TABLE \"Commands\" IN ROW EXCLUSIVE MODE");
}

// One lock on the table for the whole batch (per Test ID locks would run out of the
// server's lock table at some thousands of rows): other stations' inserts, updates and
// deletes wait for the commit, their reads go on. lock_timeout bounds the wait for it.
QStringList PostgresDialect::batchSetUp() const
{
    return {QStringLiteral("SET LOCAL statement_timeout = %1").arg(BatchStatementLimitMs),
            QStringLiteral("LOCK TABLE \"Commands\" IN SHARE ROW EXCLUSIVE MODE")};
}

bool PostgresDialect::connect(QSqlDatabase &db, const QString &path, QString *error)
{
    *error = refusal(path);
    if (!error->isEmpty())
        return false;
    if (!QSqlDatabase::isDriverAvailable(driver())) {
        *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed; on Debian it "
                                "is the package libqt6sql6-psql.");
        return false;
    }
    configure(db, path);
    m_counterSchema.clear(); // a new session asks again
    if (!db.open()) {
        *error = QStringLiteral("The test library %1 cannot be reached:\n%2")
                     .arg(path, sqlErrorText(db.lastError(), Dialect::Sqlite));
        return false;
    }
    // A row another session holds locked (a transaction left open in psql) would otherwise
    // hold the window for as long as that session likes; a station waits as long as it does
    // for a locked SQLite file, then reports the lock.
    QSqlQuery limit(db);
    if (!limit.exec(QStringLiteral("SET lock_timeout = %1").arg(LockTimeoutMs)) ||
        !limit.exec(QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs)) ||
        !limit.exec(columnCheckSql()) || !limit.next()) {
        *error = serverErrorText(limit.lastError());
        return false;
    }
    m_textAsBytes = limit.value(0).toString() == QLatin1String("SQL_ASCII");
    m_unicode = limit.value(0).toString() == QLatin1String("UTF8");
    if (const QString wrong = limit.value(1).toString(); !wrong.isEmpty()) {
        *error = columnTypeError(path, wrong);
        return false;
    }
    return true;
}

// The session's socket, through libpq's PQsocket: the QPSQL driver's handle is libpq's
// PGconn, and libpq is loaded with the driver.
int PostgresDialect::socketOf(const QSqlDatabase &db) const
{
    const pq::Api &api = pq::api();
    const void *connection = pq::connectionOf(db);
    return api.socket && connection ? api.socket(connection) : -1;
}

// Through COPY, the way psql's \copy loads a file: one statement for all rows, sent in
// pieces of about 64 KiB, so neither side holds more than a piece of the source.
std::optional<bool> PostgresDialect::bulkLoad(QSqlDatabase &db, TestSource &source,
                                              std::deque<qint64> &origins,
                                              const std::function<void()> &answered,
                                              QSqlError *error, qint64 *)
{
    constexpr qsizetype PieceBytes = 1 << 16;
    CopyIn copy(db);
    const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN")
                               .arg(quoted(QStringLiteral("Commands")),
                                    quotedFields(kind()).join(QStringLiteral(", ")))
                               .toUtf8();
    bool ok = copy.start(sql);
    QByteArray piece;
    while (ok) {
        const auto test = source.next();
        if (test) {
            for (const Field field : allFields) {
                appendCopyField(piece, fieldRef(*test, field).toUtf8());
                piece += field == Field::Instructions ? '\n' : '\t';
            }
            origins.push_back(source.origin());
        }
        if (piece.size() >= PieceBytes || (!test && !piece.isEmpty())) {
            ok = copy.put(piece);
            piece.resize(0);
            answered();
        }
        if (!test)
            break;
    }
    // A source that failed part-way ends the COPY as failed: nothing of it is kept.
    const bool sourceOk = source.error().isEmpty();
    ok = ok && copy.end(sourceOk ? nullptr : "the tests to add could not be read");
    if (!ok && sourceOk)
        *error = copy.error();
    return ok || !sourceOk;
}

// By SQLSTATE: a lost connection (class 08), a lock not granted in time (55P03), a
// statement cancelled or timed out (57014), a server shutting down or starting (57P01-03),
// a serialization failure or deadlock (40001, 40P01). Qt gives no code when the session was
// already gone.
bool PostgresDialect::passes(const QSqlError &error) const
{
    static const QStringList codes{QStringLiteral("55P03"), QStringLiteral("57014"),
                                   QStringLiteral("57P01"), QStringLiteral("57P02"),
                                   QStringLiteral("57P03"), QStringLiteral("40001"),
                                   QStringLiteral("40P01")};
    const QString code = error.nativeErrorCode();
    return code.isEmpty() || code.startsWith(QLatin1String("08")) || codes.contains(code) ||
           error.type() == QSqlError::ConnectionError;
}

QString PostgresDialect::tableUnusable(const QString &path, const QString &reason) const
{
    return QStringLiteral("%1:\n%2").arg(path, reason);
}

// The counter beside the Commands table the session names. The one row earlier versions
// kept is not trusted: their function looked up its table by the writer's search path, where
// a session's temporary table of that name comes first.
QString PostgresDialect::findCounter(QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "SELECT quote_ident(n.nspname), n.oid FROM pg_class c JOIN pg_namespace n ON n.oid = "
            "c.relnamespace WHERE c.oid = to_regclass('\"Commands\"') AND EXISTS (SELECT 1 "
            "FROM pg_class k WHERE k.relname = 'CommandsSessionChanges' AND k.relnamespace = "
            "n.oid)")) ||
        !query.next())
        return {};
    m_counterSpace = query.value(1).toLongLong();
    return query.value(0).toString();
}

namespace {

QString countFunctionDigest()
{
    static const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(serverCountBody().toUtf8(), QCryptographicHash::Md5).toHex());
    return digest;
}

} // namespace

QByteArray PostgresDialect::changeStamp(QSqlDatabase &db, const QString &)
{
    // Asking first keeps a library made without the counter from an error at each activation;
    // once found, the session asks no more (a counter dropped later fails the read below).
    if (m_counterSchema.isEmpty())
        m_counterSchema = findCounter(db);
    if (m_counterSchema.isEmpty())
        return {};
    // No row when the table the session names is another schema's, or its trigger is gone,
    // disabled, or fires only in some replication roles: then the counter may miss changes.
    // Every changing transaction leaves a row version of its own (a new xmin), and rows are
    // removed only along with one. The trigger's row changes whenever it is disabled or
    // enabled, and the storage whenever the table is rewritten (a column's type changed),
    // which no trigger sees. The trigger's function must be the one `create` installs.
    QSqlQuery query(db);
    if (!query.exec(
            QStringLiteral(
                "SELECT (SELECT md5(coalesce(string_agg(xmin::text || ':' || \"Changes\", ',' "
                "ORDER BY xmin::text, \"Changes\"), '')) FROM %1.\"CommandsSessionChanges\"), "
                "c.oid::text, "
                "c.relfilenode::text, t.xmin::text FROM pg_class c JOIN pg_trigger t ON "
                "t.tgrelid = c.oid AND t.tgname = 'CommandsChanged' AND t.tgenabled = 'A' "
                "JOIN pg_proc p ON p.oid = t.tgfoid AND md5(p.prosrc) = '%3' "
                "WHERE c.oid = '\"Commands\"'::regclass AND c.relnamespace = %2")
                .arg(m_counterSchema, QString::number(m_counterSpace), countFunctionDigest())) ||
        !query.next()) {
        m_counterSchema.clear();
        return {};
    }
    QByteArray stamp;
    for (int i = 0; i < 4; ++i)
        stamp += query.value(i).toByteArray() + ' ';
    return stamp;
}

} // namespace records
