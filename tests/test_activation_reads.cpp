// Coming back to the main window reads the library again only when it changed: after every
// kind of change made by another process (the sqlite3 and psql programs) the window shows
// what a window reading afresh shows, on an SQLite file and on the PostgreSQL server.
#include "TestLibrary.h"
#include "TestSupport.h"
#include "records/Schema.h"

#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using records::TestRecord;
using testing::MainWindowFixture;
using testing::TestLibrary;

namespace {

const QList<TestRecord> threeTests{
    {"T10", "c10", "d10", "Ten"}, {"t2", "c2", "d2", ""}, {"T1", "c1", "d1", "One"}};

// The server's names keep their letter case only when quoted.
QString serverSql(QString sql)
{
    static const QRegularExpression name(
        QStringLiteral("\\b(Commands|CmdID|CommandDetail0|CommandDetail1)\\b"));
    return sql.replace(name, QStringLiteral("\"\\1\""));
}

// One statement run by the engine's own command-line client, a process of its own.
void runClient(const TestLibrary &library, const QString &sql)
{
    QProcess client;
    if (library.onServer())
        client.start(QStringLiteral("psql"),
                     {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                      QStringLiteral("-qc"), sql, library.path()});
    else
        client.start(QStringLiteral("sqlite3"), {library.path(), sql});
    QVERIFY2(client.waitForFinished(60000), "client did not end");
    QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
}

// The file taken out of place, changed, and put back under its name: a new inode.
void replaceByCopy(const TestLibrary &library)
{
    const QString copy = library.path() + QStringLiteral(".copy");
    QVERIFY(QFile::copy(library.path(), copy));
    QProcess client;
    client.start(QStringLiteral("sqlite3"),
                 {copy, QStringLiteral("UPDATE Commands SET CommandDetail0 = 'copied'")});
    QVERIFY(client.waitForFinished(60000) && client.exitCode() == 0);
    QVERIFY(::rename(QFile::encodeName(copy).constData(),
                     QFile::encodeName(library.path()).constData()) == 0);
}

// The file's bytes replaced by a changed copy's in place (cp over it: the same inode, and the
// same size), the modification time set back to the old one when keepTime, as a copy that
// keeps times (cp -p, a restore) sets it. SQLite is not told.
void overwriteByCopy(const TestLibrary &library, bool keepTime)
{
    const QString copy = library.path() + QStringLiteral(".copy");
    QVERIFY(QFile::copy(library.path(), copy));
    QProcess client;
    client.start(QStringLiteral("sqlite3"),
                 {copy, QStringLiteral("UPDATE Commands SET CmdID = 'T9' WHERE CmdID = 'T1'")});
    QVERIFY(client.waitForFinished(60000) && client.exitCode() == 0);
    QCOMPARE(QFileInfo(copy).size(), QFileInfo(library.path()).size());
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("m=\"$(stat -c %y \"$1\")\" && cp \"$2\" \"$1\" && "
                                "{ [ \"$3\" = no ] || touch -d \"$m\" \"$1\"; }"),
                 QStringLiteral("sh"), library.path(), copy,
                 keepTime ? QStringLiteral("keep") : QStringLiteral("no")});
    QVERIFY(shell.waitForFinished(60000) && shell.exitCode() == 0);
}

struct Screen
{
    QStringList ids;
    QStringList boxes;
    bool operator==(const Screen &) const = default;
};

char *toString(const Screen &s)
{
    return qstrdup(qPrintable(s.ids.join('|') + QStringLiteral(" / ") + s.boxes.join('|')));
}

Screen screenOf(const MainWindowFixture &f)
{
    return {f.listedIds(),
            {testing::box(f, "txtTestId"), testing::box(f, "txtCommand(0)"),
             testing::box(f, "txtCommand(1)"), testing::box(f, "txtTestInstructions")}};
}

std::unique_ptr<MainWindowFixture> windowOn(const QString &path)
{
    auto f = std::make_unique<MainWindowFixture>();
    f->station.writeFile("CommandsPos.ini", path.toUtf8() + "\r\n");
    f->show();
    return f;
}

// Each step run by psql, then back to the window, which must show what a window reading
// afresh shows; the last one must list `expected`.
void sameScreenAfterEachStep(const TestLibrary &library, const QString &path,
                             const QStringList &steps, const QString &expected)
{
    const auto f = windowOn(path);
    for (const QString &step : steps) {
        const QStringList ids = f->listedIds(); // another record on show, if there is one
        f->selectTestId(ids.value(1, ids.value(0)));
        runClient(library, step);
        testing::returnFromAnotherProgramWindow(f->window.get());
        const Screen fresh = screenOf(*windowOn(path));
        QCOMPARE(screenOf(*f), fresh);
        if (&step == &steps.last())
            QVERIFY2(fresh.ids.contains(expected), qPrintable(fresh.ids.join('|')));
    }
}

// The counter as the previous version made it: one row, which every changing transaction
// updates.
const QStringList oneRowCounter{
    "DROP TABLE \"CommandsSessionChanges\"",
    "CREATE TABLE \"CommandsChanges\" (\"Changes\" bigint NOT NULL)",
    "INSERT INTO \"CommandsChanges\" VALUES (0)",
    "CREATE OR REPLACE FUNCTION \"CommandsChanged\"() RETURNS trigger LANGUAGE plpgsql SECURITY "
    "DEFINER SET search_path FROM CURRENT AS $$ BEGIN IF to_regclass('\"CommandsChanges\"') IS "
    "NOT NULL THEN UPDATE \"CommandsChanges\" SET \"Changes\" = \"Changes\" + 1 WHERE "
    "xmin::text::bigint <> txid_current() % 4294967296; END IF; RETURN NULL; END $$",
    "SELECT 1"};

} // namespace

class ActivationReadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void sameScreenAsAFreshRead_data();
    void sameScreenAsAFreshRead();
    void storedFormsListedAfterAChange();
    void equalIdsListedInStoredOrder();
    void serverChangesOfEveryKindSeen_data();
    void serverChangesOfEveryKindSeen();
    void serverLibrariesSharingADatabase_data();
    void serverLibrariesSharingADatabase();
    void serverStationAccountSkipsTheRead();
    void serverCounterFormsSeen_data();
    void serverCounterFormsSeen();
    void serverCounterKeepsLiveSessions();
};

void ActivationReadsTest::initTestCase_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::newRow("sqlite") << TestLibrary::Engine::Sqlite;
    QTest::newRow("postgresql") << TestLibrary::Engine::Postgres;
}

void ActivationReadsTest::sameScreenAsAFreshRead_data()
{
    QTest::addColumn<QString>("change"); // SQL, or "copy" for a file replaced by a copy
    QTest::addColumn<bool>("reads");     // whether the activation must read the list again
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("insert") << "INSERT INTO Commands (CmdID, CommandDetail0) VALUES ('A', 'ca')"
                            << true;
    QTest::newRow("update of an ID")
        << "UPDATE Commands SET CmdID = 'T3' WHERE CmdID = 'T1'" << true;
    QTest::newRow("update of the first record")
        << "UPDATE Commands SET CommandDetail1 = 'new' WHERE CmdID = 'T10'" << true;
    QTest::newRow("delete of the first record")
        << "DELETE FROM Commands WHERE CmdID = 'T10'" << true;
    QTest::newRow("file replaced by a copy") << "copy" << true;
    QTest::newRow("file overwritten by a copy") << "overwrite" << true;
    QTest::newRow("file overwritten by a copy keeping its time")
        << "overwrite keeping time" << true;
    // Another program's change checkpointed into the file and a test looked at (which reads
    // what that change left) before the copy: the session's view is newer than when it was
    // opened, and still not the copy's.
    QTest::newRow("file overwritten by a copy after another change")
        << "overwrite after a change" << true;
}

void ActivationReadsTest::sameScreenAsAFreshRead()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    QFETCH(QString, change);
    QFETCH(bool, reads);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    const bool onFile = change == QLatin1String("copy") || change.startsWith("overwrite");
    if (onFile && library.onServer())
        QSKIP("a server library has no file to replace");
    library.create(threeTests);
    MainWindowFixture f;
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    f.selectTestId("t2"); // a selection and another record on show, which coming back drops
    QCOMPARE(testing::box(f, "txtTestId"), QStringLiteral("t2"));

    if (change == QLatin1String("copy"))
        replaceByCopy(library);
    else if (change.startsWith(QLatin1String("overwrite"))) {
        if (change.endsWith(QLatin1String("change"))) {
            runClient(library, QStringLiteral("INSERT INTO Commands (CmdID) VALUES ('A'); "
                                              "PRAGMA wal_checkpoint(TRUNCATE)"));
            f.selectTestId(QStringLiteral("T10"));
            QCOMPARE(testing::box(f, "txtCommand(0)"), QStringLiteral("c10"));
        }
        overwriteByCopy(library, change.endsWith(QLatin1String("time")));
    } else if (!change.isEmpty())
        runClient(library, library.onServer() ? serverSql(change) : change);
    auto *list = f.control<QListView>("lstTestIDs");
    QSignalSpy listRead(list->model(), &QAbstractItemModel::modelReset);
    testing::returnFromAnotherProgramWindow(f.window.get());

    const Screen fresh = screenOf(*windowOn(library.path()));
    if (onFile) // what the copy changed is on show in a window that reads afresh
        QVERIFY(fresh.ids.contains(QStringLiteral("T9")) ||
                fresh.boxes.contains(QStringLiteral("copied")));
    QCOMPARE(screenOf(f), fresh);
    QVERIFY(!list->selectionModel()->hasSelection());
    QVERIFY(!list->selectionModel()->currentIndex().isValid());
    QCOMPARE(listRead.count() > 0, reads);
}

// Test IDs stored in the forms older tools left (Windows-1252 bytes in text, a BLOB, numbers;
// on a SQL_ASCII server, bytes as they came), inserted by another process while the window
// is open: coming back lists each as every field shows it, whatever path the read takes.
void ActivationReadsTest::storedFormsListedAfterAChange()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    const bool onServer = engine == TestLibrary::Engine::Postgres;
    if (onServer && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine, onServer ? QStringLiteral("ENCODING 'SQL_ASCII' LC_COLLATE 'C' "
                                                          "LC_CTYPE 'C' TEMPLATE template0")
                                         : QString());
    library.create(threeTests);
    if (!onServer) // a column without a type keeps numbers as numbers
        library.query({"ALTER TABLE Commands RENAME TO Typed",
                       "CREATE TABLE Commands (CmdID, CommandDetail0 TEXT, CommandDetail1 "
                       "TEXT, Instructions TEXT)",
                       "INSERT INTO Commands SELECT * FROM Typed", "DROP TABLE Typed",
                       "CREATE INDEX CmdID ON Commands (CmdID COLLATE NOCASE)"});
    MainWindowFixture f;
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    QCOMPARE(f.listedIds(), (QStringList{"T1", "t2", "T10"}));

    const QString insert = QStringLiteral("INSERT INTO Commands (CmdID, CommandDetail0) VALUES ");
    if (onServer)
        runClient(library, serverSql(insert + R"((E'L\xe9', 'c'), (E'M\xc3\xa9', 'c'), )"
                                              R"(('42', 'c'), (NULL, 'c'))"));
    else
        runClient(library, insert + "(CAST(X'4CE9' AS TEXT), 'c'), (CAST(X'4DC3A9' AS TEXT), "
                                    "'c'), (X'4C35', 'c'), (42, 'c'), (2.5, 'c'), (NULL, 'c'), "
                                    "(X'', 'c')");
    auto *list = f.control<QListView>("lstTestIDs");
    QSignalSpy listRead(list->model(), &QAbstractItemModel::modelReset);
    testing::returnFromAnotherProgramWindow(f.window.get());
    QVERIFY(listRead.count() > 0);
    const QString lE = QStringLiteral("L\u00e9"), mE = QStringLiteral("M\u00e9");
    const QStringList expected =
        onServer ? QStringList{"", "42", lE, mE, "T1", "t2", "T10"}
                 : QStringList{"", "", "2.5", "42", "L5", lE, mE, "T1", "t2", "T10"};
    QCOMPARE(f.listedIds(), expected);
    // Each is found by the text the list shows.
    f.selectTestId(QStringLiteral("L\u00e9"));
    QCOMPARE(testing::box(f, "txtTestId"), QStringLiteral("L\u00e9"));
}

// IDs the list counts as equal (letter case, leading zeros, a character the order ignores)
// stand in stored order, whatever order the engine hands them over in (SQLite reads them
// from the Test ID index, in byte order; a server hands a row changed since after the
// others), before and after another process changes a row and adds one. The accented IDs
// and the soft hyphen are ordered by the collator itself, the others by their byte keys.
void ActivationReadsTest::equalIdsListedInStoredOrder()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    QList<TestRecord> rows;
    const QString softHyphen = QStringLiteral("T1\u00ad");
    const QStringList stored{"t01", "B",    softHyphen, "T1",      "b",
                             "t1",  "T001", "\u00e901", "\u00c91", "\u00e91"};
    for (const QString &id : stored)
        rows.append({id, "c", "", ""});
    library.create(rows);
    MainWindowFixture f;
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    const QStringList listed{"B",   "b",        "\u00e901", "\u00c91", "\u00e91",
                             "t01", softHyphen, "T1",       "t1",      "T001"};
    QCOMPARE(f.listedIds(), listed);

    const QString change =
        QStringLiteral("UPDATE Commands SET CommandDetail1 = 'moved' WHERE CmdID IN ('t01', 'B'); "
                       "INSERT INTO Commands (CmdID, CommandDetail0) VALUES ('T01', 'c')");
    runClient(library, library.onServer() ? serverSql(change) : change);
    testing::returnFromAnotherProgramWindow(f.window.get());
    QCOMPARE(f.listedIds(), listed + QStringList{"T01"});
    QCOMPARE(testing::box(f, "txtTestId"), QStringLiteral("t01"));
}

// Changes the server's change counter could miss: made around its trigger, by rewriting the
// table, or by a table or counter made again by hand. Each must be seen at the next return.
void ActivationReadsTest::serverChangesOfEveryKindSeen_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected"); // listed once all steps ran
    const QString insert = QStringLiteral("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('A')");
    QTest::newRow("written in the replica role")
        << QStringList{"SET session_replication_role = replica; " + insert} << "A";
    QTest::newRow("written while the trigger was disabled")
        << QStringList{"ALTER TABLE \"Commands\" DISABLE TRIGGER USER; " + insert +
                       "; ALTER TABLE \"Commands\" ENABLE ALWAYS TRIGGER \"CommandsChanged\""}
        << "A";
    QTest::newRow("a column rewritten")
        << QStringList{"ALTER TABLE \"Commands\" ALTER COLUMN \"CmdID\" TYPE text USING "
                       "\"CmdID\" || 'x'"}
        << "T1x";
    QTest::newRow("the counting setting preset")
        << QStringList{"BEGIN; SELECT set_config('korvane.changes_counted', "
                       "txid_current()::text, true); " +
                       insert + "; COMMIT"}
        << "A";
    QTest::newRow("the table made again by hand")
        << QStringList{"BEGIN; CREATE TABLE n (LIKE \"Commands\" INCLUDING ALL); INSERT INTO n "
                       "(\"CmdID\", \"CommandDetail0\", \"CommandDetail1\", \"Instructions\") "
                       "SELECT \"CmdID\", \"CommandDetail0\", \"CommandDetail1\", "
                       "\"Instructions\" FROM \"Commands\" ORDER BY \"RowID\"; DROP TABLE "
                       "\"Commands\"; ALTER TABLE n RENAME TO \"Commands\"; ALTER INDEX "
                       "n_lower_idx RENAME TO \"CmdID\"; COMMIT",
                       insert}
        << "A";
    QTest::newRow("written while the trigger is disabled")
        << QStringList{"ALTER TABLE \"Commands\" DISABLE TRIGGER USER", insert} << "A";
    // The counter keeps the rows of sessions alive: two one after another leave one row each.
    QTest::newRow("two stations changing in turn")
        << QStringList{insert, "INSERT INTO \"Commands\" (\"CmdID\") VALUES ('B')"} << "B";
    // A session's temporary table of the counter's name, which comes first on its path.
    QTest::newRow("a session's own table named as the counter")
        << QStringList{"CREATE TEMP TABLE \"CommandsSessionChanges\" (\"Session\" integer, "
                       "\"Mark\" text, \"Transaction\" bigint NOT NULL, \"Changes\" bigint NOT "
                       "NULL, PRIMARY KEY (\"Session\", \"Mark\")); " +
                       insert}
        << "A";
    QTest::newRow("the trigger's function replaced")
        << QStringList{"CREATE OR REPLACE FUNCTION \"CommandsChanged\"() RETURNS trigger "
                       "LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$",
                       insert}
        << "A";
    QTest::newRow("the counter dropped") // and the table can still be written
        << QStringList{"DROP TABLE \"CommandsSessionChanges\"", insert} << "A";
}

void ActivationReadsTest::serverChangesOfEveryKindSeen()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    FETCH_SERVER_ENGINE("the server's change counter");
    TestLibrary library(engine);
    library.create(threeTests);
    sameScreenAfterEachStep(library, library.path(), steps, expected);
}

// Two libraries in one database, each in a schema of its own, the window on the second
// (named through the session's search_path).
void ActivationReadsTest::serverLibrariesSharingADatabase_data()
{
    QTest::addColumn<bool>("counted"); // whether the second library has a counter too
    QTest::addColumn<QString>("searchPath");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both changed in one transaction")
        << true << "b"
        << "BEGIN; DELETE FROM public.\"Commands\" WHERE \"CmdID\" = 'T1'; INSERT INTO "
           "b.\"Commands\" (\"CmdID\") VALUES ('T1'); COMMIT"
        << "T1";
    QTest::newRow("one without a counter, named before one with it")
        << false << "b,public"
        << "INSERT INTO b.\"Commands\" (\"CmdID\") VALUES ('B2')"
        << "B2";
}

void ActivationReadsTest::serverLibrariesSharingADatabase()
{
    QFETCH(bool, counted);
    QFETCH(QString, searchPath);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    FETCH_SERVER_ENGINE("libraries in schemas of one server database");
    TestLibrary library(engine);
    library.create(threeTests);
    QStringList setUp{"CREATE SCHEMA b", "SET search_path = b"};
    const QStringList schema = records::schemaStatements(records::Dialect::Postgres);
    setUp += counted ? schema : schema.mid(0, 2); // the table and its index alone
    setUp += {"INSERT INTO b.\"Commands\" (\"CmdID\") VALUES ('B1')", "SELECT 1"};
    library.query(setUp);
    const QString path = library.path() + "&options=-csearch_path%3D" + searchPath;
    sameScreenAfterEachStep(library, path, {change}, expected);
}

// A station's account holds only the rights the README asks for on Commands, not the
// library's: it reads the counter, so coming back reads no test when nothing changed.
void ActivationReadsTest::serverStationAccountSkipsTheRead()
{
    FETCH_SERVER_ENGINE("server accounts");
    TestLibrary library(engine);
    library.create(threeTests);
    const QString role =
        QStringLiteral("korvane_station_%1").arg(QCoreApplication::applicationPid());
    library.query({"CREATE ROLE " + role + " LOGIN",
                   "GRANT SELECT, INSERT, UPDATE, DELETE ON \"Commands\" TO " + role, "SELECT 1"});
    QUrl uri(library.path());
    QUrlQuery parameters(uri);
    parameters.removeAllQueryItems(QStringLiteral("user"));
    if (uri.userName().isEmpty())
        parameters.addQueryItem(QStringLiteral("user"), role);
    else
        uri.setUserName(role);
    uri.setQuery(parameters);
    {
        const auto f = windowOn(uri.toString());
        QCOMPARE(f->listedIds(), (QStringList{"T1", "t2", "T10"}));
        auto *list = f->control<QListView>("lstTestIDs");
        QSignalSpy listRead(list->model(), &QAbstractItemModel::modelReset);
        testing::returnFromAnotherProgramWindow(f->window.get());
        QCOMPARE(listRead.count(), 0);
        runClient(library, "INSERT INTO \"Commands\" (\"CmdID\") VALUES ('A')");
        testing::returnFromAnotherProgramWindow(f->window.get());
        QCOMPARE(f->listedIds(), (QStringList{"A", "T1", "t2", "T10"}));
    }
    library.query({"DROP OWNED BY " + role, "DROP ROLE " + role, "SELECT 1"});
}

void ActivationReadsTest::serverCounterFormsSeen_data()
{
    QTest::addColumn<QStringList>("setUp");
    QTest::addColumn<bool>("trusted"); // whether a return with nothing changed reads nothing
    QTest::newRow("a row per session") << QStringList{} << true;
    // Its function found its table by the writer's path, where a temporary one comes first.
    QTest::newRow("the one row of an earlier version") << oneRowCounter << false;
}

// One server session changing tests again and again, as a station does: each change is seen
// at the next return, and a return with nothing changed reads no test where the counter is
// trusted.
void ActivationReadsTest::serverCounterFormsSeen()
{
    QFETCH(QStringList, setUp);
    QFETCH(bool, trusted);
    FETCH_SERVER_ENGINE("the server's change counter");
    TestLibrary library(engine);
    library.create(threeTests);
    if (!setUp.isEmpty())
        library.query(setUp);
    const auto f = windowOn(library.path());
    QSignalSpy listRead(f->control<QListView>("lstTestIDs")->model(),
                        &QAbstractItemModel::modelReset);
    testing::PsqlSession station(library.path());
    for (const QString id : {"A", "B", "C"}) {
        QVERIFY(station.run("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('" + id + "')"));
        testing::returnFromAnotherProgramWindow(f->window.get());
        QCOMPARE(screenOf(*f), screenOf(*windowOn(library.path())));
        QVERIFY2(f->listedIds().contains(id), qPrintable(f->listedIds().join('|')));
    }
    const int reads = listRead.count();
    testing::returnFromAnotherProgramWindow(f->window.get());
    QCOMPARE(listRead.count(), trusted ? reads : reads + 1);
}

// The rows of sessions that ended go with the next change: the counter stays as small as the
// sessions that are alive, however many came and went.
void ActivationReadsTest::serverCounterKeepsLiveSessions()
{
    FETCH_SERVER_ENGINE("the server's change counter");
    TestLibrary library(engine);
    library.create(threeTests);
    testing::PsqlSession first(library.path());
    QVERIFY(first.run("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('A')"));
    for (const QString id : {"B", "C", "D", "E"})
        runClient(library, "INSERT INTO \"Commands\" (\"CmdID\") VALUES ('" + id + "')");
    testing::PsqlSession last(library.path());
    QVERIFY(last.run("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('F')"));
    // The two sessions alive keep their rows; of those that ended, at most the last one's
    // stays, if its server process was still ending.
    QVERIFY(first.run("SELECT pg_backend_pid()") && last.run("SELECT pg_backend_pid()"));
    const QString alive = first.output().trimmed() + ", " + last.output().trimmed();
    const QString table = QStringLiteral("\"CommandsSessionChanges\"");
    QCOMPARE(library.exec("SELECT count(*) FROM " + table + " WHERE \"Session\" IN (" + alive + ")")
                 .toInt(),
             2);
    const int rows = library.exec("SELECT count(*) FROM " + table).toInt();
    QVERIFY2(rows <= 3, qPrintable(QString::number(rows)));
}

QTEST_MAIN(ActivationReadsTest)
#include "test_activation_reads.moc"
