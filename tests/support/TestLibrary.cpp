/*
 * Gives tests a command library on SQLite or on a PostgreSQL test server, and a long-lived psql
 * process. The anonymous helpers open a uniquely named Qt SQL connection, run statements on it,
 * and remove the connection once its handles are out of scope. TestLibrary uses them to create and
 * drop a server database of its own, to fill table Commands with a prepared insert, and to read it
 * back through the program's own store. PsqlSession drives psql through its standard input and
 * uses an echoed marker to tell when each batch is done.
 */
#include "TestLibrary.h"

#include "records/ConditionalWrite.h"
#include "records/PostgresDialect.h"
#include "records/StoreFactory.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>

namespace testing {
namespace {

// A plain connection of its own; the server URI's parameters are those that
// scripts/pg-cluster.sh prints (host, port, user).
QSqlDatabase connectTo(const QString &path, bool onServer, const QString &name)
{
    if (!onServer) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Waits for a station's write to end, as the program's own store does.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
        return db;
    }
    // The URI's path without its leading slash is the database name: a path /korvane_12_0 gives
    // korvane_12_0. Host, port and user come from query items, and the port keeps the driver's
    // default when no item gives one.
    const QUrl url(path);
    const QUrlQuery query(url);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setDatabaseName(url.path().mid(1));
    db.setHostName(query.queryItemValue(QStringLiteral("host")));
    if (query.hasQueryItem(QStringLiteral("port")))
        db.setPort(query.queryItemValue(QStringLiteral("port")).toInt());
    db.setUserName(query.queryItemValue(QStringLiteral("user")));
    // A failed server open only logs a warning, so the caller's later queries are what report it.
    if (!db.open())
        qWarning() << db.lastError().text();
    return db;
}

// Runs the statements in turn on one connection; the first column of the last one's rows.
QStringList run(const QString &path, bool onServer, const QStringList &statements)
{
    // A process-wide counter gives each call its own connection name, since Qt keeps connections
    // in one registry by name and a reused name would replace a connection still in use.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("library-peer-%1").arg(counter++);
    QStringList result;
    {
        QSqlDatabase db = connectTo(path, onServer, name);
        // One QSqlQuery runs every statement, so after the loop it holds the result set of the
        // last one only. A failing statement is warned about and the rest still run.
        QSqlQuery q(db);
        for (const QString &sql : statements) {
            if (!q.exec(sql))
                qWarning() << sql << q.lastError().text();
        }
        while (q.next())
            result.append(q.value(0).toString());
    }
    // The scope above has already destroyed the query and the database handle; Qt expects a
    // connection to be unused when it is removed.
    QSqlDatabase::removeDatabase(name);
    return result;
}

QString withDatabase(const QString &uri, const QString &database)
{
    // Replaces whatever path the URI had with /database and keeps its query items, so host, port
    // and user stay the same.
    QUrl url(uri);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}

} // namespace

QSqlDatabase TestLibrary::connection(const QString &path, const QString &name)
{
    // The engine follows from the form of the path alone, so any path that path() returns opens
    // the same library again.
    return connectTo(path, records::PostgresDialect::isServerUri(path), name);
}

QString TestLibrary::serverUri()
{
    return qEnvironmentVariable("KORVANE_TEST_PG_URI");
}

TestLibrary::TestLibrary(Engine engine, const QString &databaseOptions) : m_engine(engine)
{
    // For SQLite the constructor only names a file in the object's own temporary folder and
    // creates nothing.
    if (!onServer()) {
        m_path = m_dir.filePath(QStringLiteral("Commands.db"));
        return;
    }
    // The process ID plus a counter keeps names apart across parallel test processes and across
    // libraries in one process, e.g. korvane_4711_0, then korvane_4711_1.
    static std::atomic<int> counter{0};
    m_database =
        QStringLiteral("korvane_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
    // Runs on the maintenance URI, since the new database does not exist yet; databaseOptions is
    // pasted in after the name.
    run(serverUri(), true,
        {QStringLiteral("CREATE DATABASE %1 %2").arg(m_database, databaseOptions)});
    m_path = withDatabase(serverUri(), m_database);
}

TestLibrary::~TestLibrary()
{
    // WITH (FORCE) ends sessions that are still connected, such as an open PsqlSession, so the
    // drop does not fail on them. IF EXISTS covers a CREATE that failed.
    if (onServer())
        run(serverUri(), true,
            {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_database)});
}

void TestLibrary::create(const QList<records::TestRecord> &rows) const
{
    QString error;
    QVERIFY2(records::createLibrary(m_path, &error), qPrintable(error));
    // Written as another program writes them: rows the program itself would refuse (two
    // holding one Test ID) are what old libraries may hold.
    const QString name = QStringLiteral("library-fill");
    {
        QSqlDatabase db = connectTo(m_path, onServer(), name);
        QSqlQuery insert(db);
        // Identifiers are double-quoted so that PostgreSQL keeps their case; SQLite accepts the
        // same quoting.
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO \"Commands\" (\"CmdID\", "
                                              "\"CommandDetail0\", \"CommandDetail1\", "
                                              "\"Instructions\") VALUES (?, ?, ?, ?)")));
        for (const auto &row : rows) {
            // One value is bound per field, in records::allFields order, which has to match the
            // column list of the INSERT in both count and order.
            for (const records::Field field : records::allFields)
                insert.addBindValue(records::bindableText(records::fieldRef(row, field)));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
}

QList<records::TestRecord> TestLibrary::stored() const
{
    auto store = records::makeTestStore(m_path);
    // A store that fails to open, or a read that fails, gives an empty list, the same as an empty
    // table.
    if (!store->open(m_path))
        return {};
    return store->readAll().value_or(QList<records::TestRecord>{});
}

QVariant TestLibrary::exec(const QString &sql) const
{
    const QStringList rows = run(m_path, onServer(), {sql});
    // Only the first column of the first row is kept, as a string; a statement that returns no
    // rows gives an invalid QVariant.
    return rows.isEmpty() ? QVariant() : QVariant(rows.first());
}

QStringList TestLibrary::query(const QStringList &statements) const
{
    return run(m_path, onServer(), statements);
}

PsqlSession::PsqlSession(const QString &path)
{
    // -X skips the user's psqlrc, and -q -A -t print bare unaligned rows. ON_ERROR_STOP makes psql
    // exit at the first failing statement, so run() sees the process stop before the marker
    // appears.
    m_psql.start(QStringLiteral("psql"), {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", path});
    m_psql.waitForStarted(30000);
}

PsqlSession::~PsqlSession()
{
    end();
}

bool PsqlSession::run(const QString &sql)
{
    // A marker after the statements tells when psql has run them.
    const QByteArray marker = "done " + QByteArray::number(++m_runs);
    m_psql.write((sql + ";\n\\echo " + QString::fromLatin1(marker) + "\n").toUtf8());
    QByteArray output;
    // Reading stops at the marker, when psql has exited, or after 30 s without new output.
    while (!output.contains(marker) && m_psql.state() == QProcess::Running &&
           m_psql.waitForReadyRead(30000))
        output += m_psql.readAllStandardOutput();
    m_output = output.left(output.indexOf(marker));
    return output.contains(marker);
}

bool PsqlSession::end()
{
    // A psql that has already exited, as ON_ERROR_STOP makes it, counts as success only after a
    // normal exit with code 0.
    if (m_psql.state() == QProcess::NotRunning)
        return m_psql.exitStatus() == QProcess::NormalExit && m_psql.exitCode() == 0;
    // Closing standard input ends psql's input, so psql quits, and an open transaction of the
    // session rolls back.
    m_psql.closeWriteChannel();
    return m_psql.waitForFinished(30000) && m_psql.exitCode() == 0;
}

} // namespace testing
