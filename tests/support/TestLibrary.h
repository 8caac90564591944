#pragma once

#include "records/TestRecord.h"

#include <QList>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// In a test function of a test run once per engine (global data of TestLibrary::Engine
// values): declares the run's `engine`, and skips the function unless it is the test server.
// A macro, since QSKIP must stand in the test function itself.
#define FETCH_SERVER_ENGINE(subject)                                                               \
    QFETCH_GLOBAL(testing::TestLibrary::Engine, engine);                                           \
    if (engine != testing::TestLibrary::Engine::Postgres)                                          \
        QSKIP(subject);                                                                            \
    if (testing::TestLibrary::serverUri().isEmpty())                                               \
    QSKIP(testing::TestLibrary::NoServer)

namespace testing {

// A test library on one engine: an SQLite file in a temporary folder, or a database of its
// own on the test server that KORVANE_TEST_PG_URI names (scripts/test.sh starts one).
class TestLibrary
{
public:
    enum class Engine { Sqlite, Postgres };

    // The server's maintenance database URI, or empty when no server was started.
    static QString serverUri();
    static constexpr const char *NoServer =
        "KORVANE_TEST_PG_URI is not set: run scripts/test.sh, which starts a PostgreSQL "
        "server for the tests";

    // A plain connection named `name` to the library at `path` (a file or a server URI), as
    // another program would open it; check isOpen().
    static QSqlDatabase connection(const QString &path, const QString &name);

    // On the server, databaseOptions follow CREATE DATABASE (ENCODING 'SQL_ASCII' ...).
    explicit TestLibrary(Engine engine, const QString &databaseOptions = {});
    ~TestLibrary();
    TestLibrary(const TestLibrary &) = delete;
    TestLibrary &operator=(const TestLibrary &) = delete;

    Engine engine() const { return m_engine; }
    bool onServer() const { return m_engine == Engine::Postgres; }
    // What line 1 of CommandsPos.ini names: the file path or the server URI.
    QString path() const { return m_path; }
    // Table Commands with its index, holding these rows in this stored order.
    void create(const QList<records::TestRecord> &rows) const;
    QList<records::TestRecord> stored() const;
    // A statement on a connection of its own, as another program would run it; the first
    // value of its first row.
    QVariant exec(const QString &sql) const;
    // The statements in turn on one connection; the first column of the last one's rows.
    QStringList query(const QStringList &statements) const;

private:
    Engine m_engine;
    QTemporaryDir m_dir;
    QString m_database; // on the server
    QString m_path;
};

// One psql session on a server library, a process of its own that lives until destroyed (or
// ended): what runs in it runs in one server session, as at a terminal left open.
class PsqlSession
{
public:
    explicit PsqlSession(const QString &path);
    ~PsqlSession();
    PsqlSession(const PsqlSession &) = delete;
    PsqlSession &operator=(const PsqlSession &) = delete;

    // Runs `sql` and waits until psql has done it; false on an error or after 30 s.
    bool run(const QString &sql);
    // What the last run printed: its rows, a line each, values separated by "|".
    QByteArray output() const { return m_output; }
    // Ends the session (an open transaction rolls back); false when psql failed.
    bool end();

private:
    QProcess m_psql;
    QByteArray m_output;
    int m_runs = 0;
};

} // namespace testing
