// Two stations on one test library: a real second process changes the test the window
// shows, then the user leaves it. No write lands on another test, no typing is lost without
// a question, and the window can always be left and closed. The library is an SQLite file,
// and then a database on the PostgreSQL test server.
#include "TestLibrary.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using records::TestRecord;
using testing::box;
using testing::MainWindowFixture;
using testing::TestLibrary;
using testing::type;

namespace {

const QStringList programmer{"0", "0", "0", "1", "2", "3", "863", " 0 "};
// T3 is stored last, so in SQLite a row inserted after its deletion gets its row number.
const TestRecord t1{"T1", "a1", "b1", "i1"};
const TestRecord t10{"T10", "a10", "b10", "i10"};
const TestRecord t3{"T3", "a3", "b3", "i3"};

// The other station: runs its statements on the library and ends.
int runStation(const QString &path, const QStringList &statements)
{
    QSqlDatabase db = TestLibrary::connection(path, QStringLiteral("station"));
    if (!db.isOpen())
        return 2;
    QSqlQuery query(db);
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
            return 3;
        }
    }
    return 0;
}

void otherStation(const QString &path, const QStringList &statements)
{
    QProcess station;
    station.start(QCoreApplication::applicationFilePath(),
                  QStringList{"--station", path} + statements);
    QVERIFY(station.waitForFinished(30000));
    QVERIFY2(station.exitCode() == 0, station.readAllStandardError().constData());
}

// The key of the row holding Test ID `id`: SQLite's rowid, or the server's identity column.
qint64 rowKey(const TestLibrary &library, const QString &id)
{
    const QString key = library.onServer() ? QStringLiteral("\"RowID\"") : QStringLiteral("rowid");
    return library
        .exec(QStringLiteral("SELECT %1 FROM \"Commands\" WHERE \"CmdID\" = '%2'").arg(key, id))
        .toLongLong();
}

struct Peer
{
    const char *name;
    QStringList statements;
    TestRecord after; // T3's row as the other station leaves it (empty Test ID: none)
};

const QList<Peer> &peers()
{
    // Names are quoted so that one text serves both engines.
    static const QList<Peer> list{
        {"changes another field",
         {R"(UPDATE "Commands" SET "CommandDetail1" = 'theirs' WHERE "CmdID" = 'T3')"},
         {"T3", "a3", "theirs", "i3"}},
        {"changes the same field",
         {R"(UPDATE "Commands" SET "CommandDetail0" = 'theirs' WHERE "CmdID" = 'T3')"},
         {"T3", "theirs", "b3", "i3"}},
        {"renames it",
         {R"(UPDATE "Commands" SET "CmdID" = 'T3X' WHERE "CmdID" = 'T3')"},
         {"T3X", "a3", "b3", "i3"}},
        {"deletes it", {R"(DELETE FROM "Commands" WHERE "CmdID" = 'T3')"}, {}},
        {"deletes it and adds another",
         {R"(DELETE FROM "Commands" WHERE "CmdID" = 'T3')",
          R"(INSERT INTO "Commands" ("CmdID", "CommandDetail0", "CommandDetail1", )"
          R"("Instructions") VALUES ('PEER', 'p0', 'p1', 'pi'))"},
         {"PEER", "p0", "p1", "pi"}},
    };
    return list;
}

const QString changedBoth = QStringLiteral("Another station changed command line 1 of test \"T3\"");
const QString removed = QStringLiteral("Test \"T3\" was removed or renamed at another station");
const QString notDeleted = QStringLiteral("Test \"T3\" was changed at another station");

} // namespace

class SharedDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void otherStationThenLeave_data();
    void otherStationThenLeave();
    void reAddedElsewhereThenLeave_data();
    void reAddedElsewhereThenLeave();
    void sameIdAddedElsewhereInOtherCase();
    void legacyFieldKeptAsStored_data();
    void legacyFieldKeptAsStored();
    void caseInsensitiveColumnStillConflicts();
    void openTransactionElsewhereHoldsUpNoStore();
    void snapshotTransactionWritesAfterOthers();
};

void SharedDatabaseTest::initTestCase_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::newRow("sqlite") << TestLibrary::Engine::Sqlite;
    QTest::newRow("postgresql") << TestLibrary::Engine::Postgres;
}

void SharedDatabaseTest::otherStationThenLeave_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<QList<ui::MsgAnswer>>("answers");
    QTest::addColumn<QList<TestRecord>>("stored");
    QTest::addColumn<QString>("message"); // what the one box shown says; empty: no box
    QTest::addColumn<QString>("shownId"); // the test on show afterwards (close: none)

    using ui::MsgAnswer;
    for (const QString leave : {"select", "addfind", "close", "activation"}) {
        const auto shownAfter = [&](bool stayed) {
            if (leave == "close")
                return QString();
            if (leave == "activation")
                return QStringLiteral("T1");
            return stayed ? QStringLiteral("T3") : leave == "select" ? "T1" : "T10";
        };
        for (const Peer &peer : peers()) {
            const QString row = QStringLiteral("%1, %2").arg(peer.name, leave);
            QList<TestRecord> base{t1, t10};
            if (!peer.after.CmdID.isEmpty())
                base.append(peer.after);
            TestRecord mine = peer.after;
            mine.CommandDetail0 = "mine";
            if (QLatin1String(peer.name) == QLatin1String("changes another field")) {
                QTest::newRow(qPrintable(row))
                    << peer.statements << leave << QList<MsgAnswer>{}
                    << QList<TestRecord>{t1, t10, mine} << QString() << shownAfter(false);
            } else if (QLatin1String(peer.name) == QLatin1String("changes the same field")) {
                QTest::newRow(qPrintable(row + ", keeps mine"))
                    << peer.statements << leave << QList<MsgAnswer>{MsgAnswer::Yes}
                    << QList<TestRecord>{t1, t10, mine} << changedBoth << shownAfter(false);
                QTest::newRow(qPrintable(row + ", takes theirs"))
                    << peer.statements << leave << QList<MsgAnswer>{MsgAnswer::No} << base
                    << changedBoth << shownAfter(true);
            } else {
                const TestRecord asNew{"T3", "mine", "b3", "i3"};
                QTest::newRow(qPrintable(row + ", stores as new"))
                    << peer.statements << leave << QList<MsgAnswer>{MsgAnswer::Yes}
                    << base + QList<TestRecord>{asNew} << removed << shownAfter(false);
                QTest::newRow(qPrintable(row + ", discards"))
                    << peer.statements << leave << QList<MsgAnswer>{MsgAnswer::No} << base
                    << removed << shownAfter(false);
            }
        }
    }
    // Delete, with nothing typed: a test changed or removed elsewhere is never deleted.
    for (const Peer &peer : peers()) {
        QList<TestRecord> base{t1, t10};
        if (!peer.after.CmdID.isEmpty())
            base.append(peer.after);
        const bool changed = peer.after.CmdID == "T3";
        QTest::newRow(qPrintable(QStringLiteral("%1, delete").arg(peer.name)))
            << peer.statements << "delete" << QList<ui::MsgAnswer>{} << base
            << (changed ? notDeleted : removed) << (changed ? "T3" : "T1");
    }
}

void SharedDatabaseTest::otherStationThenLeave()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, leave);
    QFETCH(QList<ui::MsgAnswer>, answers);
    QFETCH(QList<TestRecord>, stored);
    QFETCH(QString, message);
    QFETCH(QString, shownId);
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    library.create({t1, t10, t3});
    MainWindowFixture f({}, programmer);
    const QString path = library.path();
    f.station.writeFile("CommandsPos.ini", path.toUtf8() + "\r\n");
    f.show();
    const qint64 t3Row = rowKey(library, "T3");
    f.selectTestId("T3");
    if (leave != "delete")
        type(f.control<QLineEdit>("txtCommand(0)"), "mine");
    otherStation(path, statements);
    // In SQLite, PEER takes T3's row number; the server never hands a key out twice.
    if (statements.size() == 2)
        QCOMPARE(rowKey(library, "PEER") == t3Row, !library.onServer());

    f.prompter.answers = answers;
    if (leave == "select") {
        f.selectTestId("T1");
    } else if (leave == "addfind") {
        f.prompter.inputs = {"T10"};
        f.clickButton("cmdAddFind");
    } else if (leave == "close") {
        f.window->close();
    } else if (leave == "activation") {
        testing::returnFromAnotherProgramWindow(f.window.get());
    } else {
        f.clickButton("cmdDelete"); // answered OK
        QCOMPARE(f.prompter.shown.takeFirst().title, QStringLiteral("Delete Record"));
    }

    QCOMPARE(library.stored(), stored);
    QCOMPARE(f.prompter.shown.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        const ui::MessageSpec &shown = f.prompter.shown[0];
        QVERIFY2(shown.text.startsWith(message), qPrintable(shown.text));
        QCOMPARE(shown.title, QStringLiteral("KorvaneTest"));
        QCOMPARE(shown.icon, ui::MsgIcon::Exclamation);
        QCOMPARE(shown.buttons, answers.isEmpty() ? ui::MsgButtons::Ok : ui::MsgButtons::YesNo);
    }
    QCOMPARE(f.window->isVisible(), !shownId.isEmpty());
    if (!shownId.isEmpty())
        QCOMPARE(box(f, "txtTestId"), shownId);
    if (shownId == "T3") // the other station's version, as stored
        QCOMPARE(box(f, "txtCommand(0)"), stored.last().CommandDetail0);
}

// The other station deletes T1 and adds T1 again while the window shows T1 with typing in
// it: the typing goes into the test now holding T1, or is dropped, at the user's word;
// never into a second T1 that no lookup would reach.
void SharedDatabaseTest::reAddedElsewhereThenLeave_data()
{
    QTest::addColumn<QList<ui::MsgAnswer>>("answers");
    QTest::addColumn<TestRecord>("storedT1");
    QTest::addColumn<QString>("shownId");
    using ui::MsgAnswer;
    QTest::newRow("stores into it") << QList<MsgAnswer>{MsgAnswer::Yes, MsgAnswer::Yes}
                                    << TestRecord{"T1", "mine", "p1", "pi"} << "T10";
    QTest::newRow("takes theirs") << QList<MsgAnswer>{MsgAnswer::Yes, MsgAnswer::No}
                                  << TestRecord{"T1", "p0", "p1", "pi"} << "T1";
    QTest::newRow("discards") << QList<MsgAnswer>{MsgAnswer::No}
                              << TestRecord{"T1", "p0", "p1", "pi"} << "T10";
}

void SharedDatabaseTest::reAddedElsewhereThenLeave()
{
    QFETCH(QList<ui::MsgAnswer>, answers);
    QFETCH(TestRecord, storedT1);
    QFETCH(QString, shownId);
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    library.create({t1, t10, t3});
    MainWindowFixture f({}, programmer);
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    f.selectTestId("T1");
    type(f.control<QLineEdit>("txtCommand(0)"), "mine");
    otherStation(library.path(),
                 {R"(DELETE FROM "Commands" WHERE "CmdID" = 'T1')",
                  R"(INSERT INTO "Commands" ("CmdID", "CommandDetail0", "CommandDetail1", )"
                  R"("Instructions") VALUES ('T1', 'p0', 'p1', 'pi'))"});
    f.prompter.answers = answers;
    f.selectTestId("T10");
    QCOMPARE(library.stored(), (QList<TestRecord>{t10, t3, storedT1}));
    QCOMPARE(f.prompter.shown.size(), answers.size());
    QVERIFY(f.prompter.shown[0].text.startsWith(
        QStringLiteral("Test \"T1\" was removed or renamed at another station")));
    if (answers.size() == 2)
        QVERIFY2(f.prompter.shown[1].text.startsWith(QStringLiteral(
                     "Test \"T1\" is stored already: another station stored it as \"T1\"")),
                 qPrintable(f.prompter.shown[1].text));
    QCOMPARE(box(f, "txtTestId"), shownId);
    QCOMPARE(box(f, "txtCommand(0)"), shownId == "T1" ? QStringLiteral("p0") : "a10");
}

// Add/Find "new" while the other station adds "NEW": lookups ignore ASCII case, so the
// window shows NEW as stored and its typing goes there, never to a second test.
void SharedDatabaseTest::sameIdAddedElsewhereInOtherCase()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    library.create({t1, t10, t3});
    MainWindowFixture f({}, programmer);
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    f.selectTestId("T3");
    // The other station adds NEW while this one asks whether to add new.
    f.prompter.onMessage = [&](const ui::MessageSpec &spec) {
        if (spec.text == QLatin1String("Add New Record ?"))
            otherStation(library.path(),
                         {R"(INSERT INTO "Commands" ("CmdID", "CommandDetail0", )"
                          R"("CommandDetail1", "Instructions") VALUES ('NEW', 'theirs', '', ''))"});
    };
    f.prompter.inputs = {"new"};
    f.prompter.answers = {ui::MsgAnswer::Yes};
    f.clickButton("cmdAddFind");
    f.prompter.onMessage = nullptr;
    QCOMPARE(f.prompter.shown.size(), 2);
    QVERIFY2(f.prompter.shown[1].text.startsWith(QStringLiteral(
                 "Test \"new\" is stored already: another station stored it as \"NEW\"")),
             qPrintable(f.prompter.shown[1].text));
    QCOMPARE(f.prompter.shown[1].buttons, ui::MsgButtons::Ok);
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("NEW"));
    QCOMPARE(box(f, "txtCommand(0)"), QStringLiteral("theirs"));
    type(f.control<QLineEdit>("txtCommand(1)"), "mine");
    f.selectTestId("T1");
    const TestRecord both{"NEW", "theirs", "mine", ""};
    QCOMPARE(library.stored(), (QList<TestRecord>{t1, t10, t3, both}));
}

// A test that an older tool or a hand-made table left holding what the program never
// writes: Windows-1252 bytes in a text column, a BLOB, a number. The window shows it as text,
// stores a change to another field without touching its bytes, still reports a real change
// made at another station as a conflict, and deletes it.
void SharedDatabaseTest::legacyFieldKeptAsStored_data()
{
    QTest::addColumn<QStringList>("sqlite");    // fills the SQLite library; empty: no such row
    QTest::addColumn<QStringList>("server");    // the same on the server
    QTest::addColumn<QString>("serverOptions"); // of the server's CREATE DATABASE
    QTest::addColumn<QString>("shownId");
    QTest::addColumn<QString>("shownCommand"); // command line 1, as the window shows it
    const QString insert =
        QStringLiteral(R"(INSERT INTO "Commands" ("CmdID", "CommandDetail0", "CommandDetail1", )"
                       R"("Instructions") VALUES (%1, %2, 'legacy', 'i'))");
    const QString sqlAscii = "ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0";
    // Columns without a type, as a hand-made table may have them, keep numbers as numbers.
    const QStringList untyped{"ALTER TABLE Commands RENAME TO Typed",
                              "CREATE TABLE Commands (CmdID TEXT, CommandDetail0, "
                              "CommandDetail1 TEXT, Instructions TEXT)",
                              "INSERT INTO Commands SELECT * FROM Typed", "DROP TABLE Typed",
                              "CREATE INDEX CmdID ON Commands (CmdID COLLATE NOCASE)"};
    QTest::newRow("windows-1252 bytes")
        << QStringList{insert.arg("CAST(X'4CE9' AS TEXT)", "CAST(X'436166E9' AS TEXT)")}
        << QStringList{insert.arg(R"(E'L\xe9')", R"(E'Caf\xe9')")} << sqlAscii << QString("Lé")
        << QString("Café");
    QTest::newRow("utf-8 bytes in sql_ascii")
        << QStringList{} << QStringList{insert.arg(R"(E'M\xc3\xa9')", R"(E'Caf\xc3\xa9')")}
        << sqlAscii << QString("Mé") << QString("Café");
    QTest::newRow("blob") << QStringList{insert.arg("'L2'", "X'424C4F42E9'")} << QStringList{}
                          << QString() << QString("L2") << QString("BLOBé");
    QTest::newRow("blob test id") << QStringList{insert.arg("X'4C35'", "X'424C4F42E9'")}
                                  << QStringList{} << QString() << QString("L5")
                                  << QString("BLOBé");
    QTest::newRow("integer") << untyped + QStringList{insert.arg("'L3'", "42")} << QStringList{}
                             << QString() << QString("L3") << QString("42");
    QTest::newRow("real") << untyped + QStringList{insert.arg("'L4'", "2.5")} << QStringList{}
                          << QString() << QString("L4") << QString("2.5");
}

void SharedDatabaseTest::legacyFieldKeptAsStored()
{
    QFETCH(QStringList, sqlite);
    QFETCH(QStringList, server);
    QFETCH(QString, serverOptions);
    QFETCH(QString, shownId);
    QFETCH(QString, shownCommand);
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    const bool onServer = engine == TestLibrary::Engine::Postgres;
    if (onServer && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    if ((onServer ? server : sqlite).isEmpty())
        QSKIP(onServer ? "the server's columns are text: it holds no BLOB or number"
                       : "SQLite keeps the bytes of text as they are");
    TestLibrary library(engine, onServer ? serverOptions : QString());
    library.create({t1, t10});
    library.query(onServer ? server : sqlite);
    // Type and bytes of the Test ID and command line 1, and the instructions.
    const QString signature =
        onServer ? R"(SELECT encode(convert_to("CmdID", 'SQL_ASCII'), 'hex') || ' ' || )"
                   R"(encode(convert_to("CommandDetail0", 'SQL_ASCII'), 'hex') || ' ' || )"
                   R"("Instructions" FROM "Commands" WHERE "CommandDetail1" = 'legacy')"
                 : "SELECT typeof(CmdID) || ':' || hex(CmdID) || ' ' || typeof(CommandDetail0) "
                   "|| ':' || hex(CommandDetail0) || ' ' || Instructions FROM Commands WHERE "
                   "CommandDetail1 = 'legacy'";
    const QString before = library.exec(signature).toString();
    QVERIFY(before.endsWith(" i"));

    MainWindowFixture f({}, programmer);
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    QCOMPARE(f.listedIds(), (QStringList{shownId, "T1", "T10"}));
    f.selectTestId(shownId);
    QCOMPARE(box(f, "txtTestId"), shownId);
    QCOMPARE(box(f, "txtCommand(0)"), shownCommand);
    // Add/Find with the Test ID typed as shown (letter case aside) finds it: no second test.
    f.selectTestId("T1");
    f.prompter.inputs = {shownId.toLower()};
    f.clickButton("cmdAddFind");
    QCOMPARE(f.prompter.shown.size(), 0);
    QCOMPARE(box(f, "txtTestId"), shownId);

    // Another field typed: stored, and the legacy fields keep type and bytes.
    type(f.control<QPlainTextEdit>("txtTestInstructions"), "mine");
    f.selectTestId("T1");
    QCOMPARE(f.prompter.shown.size(), 0);
    QCOMPARE(library.exec(signature).toString(), before.chopped(1) + "mine");

    // The legacy field typed while another station changes it: a conflict naming it.
    f.selectTestId(shownId);
    type(f.control<QLineEdit>("txtCommand(0)"), "mine");
    otherStation(library.path(), {R"(UPDATE "Commands" SET "CommandDetail0" = 'theirs' )"
                                  R"(WHERE "CommandDetail1" = 'legacy')"});
    f.prompter.answers = {ui::MsgAnswer::No};
    f.selectTestId("T1");
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(
        f.prompter.shown.takeFirst().text.startsWith(
            QStringLiteral("Another station changed command line 1 of test \"%1\"").arg(shownId)),
        qPrintable(f.prompter.shown.value(0).text));
    QCOMPARE(library
                 .exec(R"(SELECT "CommandDetail0" FROM "Commands" WHERE "CommandDetail1" = )"
                       R"('legacy')")
                 .toString(),
             QStringLiteral("theirs"));
    QCOMPARE(library.exec(signature).toString().section(' ', 0, 0), before.section(' ', 0, 0));

    // Deleted like any other test.
    f.selectTestId(shownId);
    QCOMPARE(box(f, "txtCommand(0)"), QStringLiteral("theirs"));
    f.clickButton("cmdDelete"); // answered OK
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown.takeFirst().title, QStringLiteral("Delete Record"));
    QCOMPARE(library.exec(signature), QVariant());
    QCOMPARE(library.stored(), (QList<TestRecord>{t1, t10}));
    QCOMPARE(f.listedIds(), (QStringList{"T1", "T10"}));
}

// A hand-made table whose Test ID and command columns compare letter case aside (an ICU
// collation that is not deterministic): a stale write is still refused, and the change the
// other station made is kept.
void SharedDatabaseTest::caseInsensitiveColumnStillConflicts()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Sqlite)
        QSKIP("SQLite's NOCASE folds letter case only where the table asks for it; the "
              "server's collations are this test's subject");
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    const QString made = library
                             .query({"CREATE COLLATION ci (provider = icu, locale = "
                                     "'und-u-ks-level2', deterministic = false)",
                                     "SELECT 'made' FROM pg_collation WHERE collname = 'ci'"})
                             .value(0);
    if (made != "made")
        QSKIP("the test server was built without ICU collations");
    library.query(
        {R"(CREATE TABLE "Commands" ("RowID" bigint GENERATED ALWAYS AS IDENTITY )"
         R"(PRIMARY KEY, "CmdID" text COLLATE ci, "CommandDetail0" text COLLATE ci, )"
         R"("CommandDetail1" text, "Instructions" text))",
         R"(CREATE INDEX "CmdID" ON "Commands" (lower("CmdID" COLLATE "C")))",
         R"(INSERT INTO "Commands" ("CmdID", "CommandDetail0", "CommandDetail1", )"
         R"("Instructions") VALUES ('T1', 'a1', 'b1', 'i1'), ('T3', 'meas', 'b3', 'i3'))"});
    MainWindowFixture f({}, programmer);
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    f.selectTestId("T3");
    type(f.control<QLineEdit>("txtCommand(0)"), "mine");
    // Equal to what the window read under the column's collation, but not the same text.
    otherStation(library.path(),
                 {R"(UPDATE "Commands" SET "CommandDetail0" = 'MEAS' WHERE "CmdID" = 'T3')"});
    f.prompter.answers = {ui::MsgAnswer::No};
    f.selectTestId("T1");
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.startsWith(changedBoth),
             qPrintable(f.prompter.shown[0].text));
    QCOMPARE(library.stored(),
             (QList<TestRecord>{{"T1", "a1", "b1", "i1"}, {"T3", "MEAS", "b3", "i3"}}));

    // A rename to the same letters in other case is a rename: the stale write misses.
    f.prompter.shown.clear();
    f.selectTestId("T3");
    type(f.control<QLineEdit>("txtCommand(1)"), "mine");
    otherStation(library.path(), {R"(UPDATE "Commands" SET "CmdID" = 't3' WHERE "CmdID" = 'T3')"});
    f.prompter.answers = {ui::MsgAnswer::No};
    f.selectTestId("T1");
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.startsWith(removed), qPrintable(f.prompter.shown[0].text));
    QCOMPARE(library.stored(),
             (QList<TestRecord>{{"T1", "a1", "b1", "i1"}, {"t3", "MEAS", "b3", "i3"}}));
}

// Someone at a terminal changed one test and left the transaction open, and changes another
// after the station wrote. The station goes on storing and adding other tests: nothing waits
// for that transaction, nothing reports a lock.
void SharedDatabaseTest::openTransactionElsewhereHoldsUpNoStore()
{
    FETCH_SERVER_ENGINE("an SQLite file has one writer at a time");
    TestLibrary library(engine);
    library.create({t1, t10, t3});
    testing::PsqlSession terminal(library.path());
    QVERIFY(terminal.run(R"(BEGIN; UPDATE "Commands" SET "Instructions" = 'held' )"
                         R"(WHERE "CmdID" = 'T10')"));
    MainWindowFixture f({}, programmer);
    f.station.writeFile("CommandsPos.ini", library.path().toUtf8() + "\r\n");
    f.show();
    f.selectTestId("T3");
    type(f.control<QLineEdit>("txtCommand(0)"), "stored");
    f.prompter.inputs = {"NEW"};
    f.prompter.answers = {ui::MsgAnswer::Yes};
    f.clickButton("cmdAddFind");
    f.selectTestId("T3");
    QVERIFY(terminal.run(R"(UPDATE "Commands" SET "Instructions" = 'held' WHERE "CmdID" = 'T1')"));
    type(f.control<QLineEdit>("txtCommand(1)"), "again");
    f.selectTestId("NEW");
    QCOMPARE(f.prompter.shown.size(), 1); // "Add New Record ?", and no lock reported
    const TestRecord stored{"T3", "stored", "again", "i3"}, added{"NEW", "", "", ""};
    QCOMPARE(library.stored(), (QList<TestRecord>{t1, t10, stored, added}));
    QVERIFY(terminal.run("COMMIT") && terminal.end());
    QCOMPARE(library.stored(),
             (QList<TestRecord>{
                 {"T1", "a1", "b1", "held"}, {"T10", "a10", "b10", "held"}, stored, added}));
}

// A transaction reading one snapshot throughout (repeatable read), begun while a station was
// connected, writes after that station wrote again and ended: its change goes through.
void SharedDatabaseTest::snapshotTransactionWritesAfterOthers()
{
    FETCH_SERVER_ENGINE("server transactions");
    TestLibrary library(engine);
    library.create({t1, t10, t3});
    testing::PsqlSession station(library.path()), terminal(library.path());
    const QString change = R"(UPDATE "Commands" SET "Instructions" = 'x' WHERE "CmdID" = '%1')";
    QVERIFY(station.run(change.arg("T3")) && station.run("SELECT pg_backend_pid()"));
    const QString pid = QString::fromLatin1(station.output().trimmed());
    QVERIFY(terminal.run(R"(BEGIN ISOLATION LEVEL REPEATABLE READ; SELECT 1 FROM "Commands")"));
    QVERIFY(station.run(change.arg("T10")) && station.end());
    QTRY_COMPARE(library.exec("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).toInt(),
                 0);
    QVERIFY(terminal.run(change.arg("T1")) && terminal.run("COMMIT") && terminal.end());
    QCOMPARE(library.exec(R"(SELECT count(*) FROM "Commands" WHERE "Instructions" = 'x')").toInt(),
             3);
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && QByteArray(argv[1]) == "--station") {
        QCoreApplication app(argc, argv);
        const QStringList args = app.arguments();
        return runStation(args[2], args.mid(3));
    }
    QApplication app(argc, argv);
    SharedDatabaseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shared_database.moc"
