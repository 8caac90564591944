// The test store and its two cursors, one suite run against every engine: an SQLite file and
// a database on the PostgreSQL server that the test command starts.
#include "TestLibrary.h"
#include "records/ConditionalWrite.h"
#include "records/Cursors.h"
#include "records/PostgresDialect.h"
#include "records/Schema.h"
#include "records/StoreFactory.h"

#include <QRegularExpression>
#include <QTest>
#include <QUrl>

using records::BoundCursor;
using records::Field;
using records::SeekResult;
using records::StoreResult;
using records::TestRecord;
using records::WriteResult;
using testing::TestLibrary;

namespace {

// Makes a store for the path, hands it to a BoundCursor and opens that cursor on the same path, so
// each test gets a cursor already placed on the first stored row, or on none when the table is
// empty.
std::unique_ptr<BoundCursor> openBound(const QString &path)
{
    auto cursor = std::make_unique<BoundCursor>(records::makeTestStore(path));
    cursor->open(path);
    return cursor;
}

// The text the triggers from refuse raise. refusedWriteKeepsEdits and conditionalWrites look for
// it in lastError() to show that the engine's own message reaches the caller.
const QString KeeperMessage = QStringLiteral("forbidden by the library keeper");

// A rule the library's keeper added: the database refuses `event` (UPDATE or DELETE) on
// table Commands, for rows where `when` holds, with KeeperMessage.
void refuse(const TestLibrary &library, const QString &event, const QString &when)
{
    // The trigger is named after its event, keeper_update or keeper_delete, so one UPDATE rule and
    // one DELETE rule can stand side by side, as the Failed rows of conditionalWrites need.
    const QString name = QStringLiteral("keeper_") + event.toLower();
    // On the server a trigger can only call a function. CREATE OR REPLACE lets a second refuse
    // call reuse the one refuse() function, and the WHEN condition goes in the parentheses the
    // server requires.
    if (library.onServer()) {
        library.exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger "
                                    "LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '%1'; END $$")
                         .arg(KeeperMessage));
        library.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON \"Commands\" FOR EACH ROW "
                                    "WHEN (%3) EXECUTE FUNCTION refuse()")
                         .arg(name, event, when));
    } else {
        // On SQLite the trigger body runs RAISE(ABORT, ...), which stops the statement with
        // KeeperMessage. `when` is pasted in unquoted so that it can test NEW or OLD columns.
        library.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON Commands WHEN %3 BEGIN "
                                    "SELECT RAISE(ABORT, '%4'); END")
                         .arg(name, event, when, KeeperMessage));
    }
}

// The name of the row key column, as another program would write it.
QString keyColumn(const TestLibrary &library)
{
    // SQLite's implicit rowid, or the server table's "RowID" column, quoted because of its
    // capitals. Ordering by it gives the stored order, and its values are the row keys a store
    // hands back.
    return library.onServer() ? QStringLiteral("\"RowID\"") : QStringLiteral("rowid");
}

} // namespace

// Runs every slot once per row of initTestCase_data, so the same assertions hold for an SQLite
// file and for a server database. Each test builds its own library in init.
class StoreEnginesTest : public QObject
{
    Q_OBJECT

private slots:
    // Global data: QFETCH_GLOBAL in init picks the engine for the row being run.
    void initTestCase_data();
    void init();
    // Drops the library after each test, so no table, trigger or row carries over into the next
    // test.
    void cleanup() { m_library.reset(); }

    void storedOrderIsInsertionOrder();
    void emptyTable();
    void byteOrderMarkKept();
    void idsReadWhole_data();
    void idsReadWhole();
    void lookupIgnoresAsciiCaseOnly_data();
    void lookupIgnoresAsciiCaseOnly();
    void storeOnLeave_data();
    void storeOnLeave();
    void duplicateIdsWrittenByRow();
    void addNewStoresOnSeek();
    void lookupSeesOtherStations();
    void badTables_data();
    void badTables();
    void missingIndexFailsAtLookup();
    void refusedWriteKeepsEdits();
    void batchIsAllOrNothing();
    void conditionalWrites_data();
    void conditionalWrites();
    void conditionalWritesJoinABatch();
    void openForgetsEarlierError();
    void lookupIsAnIndexLookup();

private:
    // Set by init for each test run, and reset by cleanup.
    std::unique_ptr<TestLibrary> m_library;
};

void StoreEnginesTest::initTestCase_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::newRow("sqlite") << TestLibrary::Engine::Sqlite;
    QTest::newRow("postgresql") << TestLibrary::Engine::Postgres;
}

void StoreEnginesTest::init()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    // The PostgreSQL row is skipped, not failed, when no server URI is set; the SQLite row always
    // runs.
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    m_library = std::make_unique<TestLibrary>(engine);
}

void StoreEnginesTest::storedOrderIsInsertionOrder()
{
    // The IDs are chosen so that stored order (T10, T2, A) differs from sorted order, whether the
    // sort is by text or by number.
    m_library->create({{"T10", "c10", "", ""}, {"T2", "c2", "", ""}, {"A", "ca", "", ""}});
    auto cursor = openBound(m_library->path());
    QCOMPARE(cursor->walkIds()->inStoredOrder(), QStringList({"T10", "T2", "A"}));
    QCOMPARE(cursor->shown().CmdID, QStringLiteral("T10")); // stored order, not sorted order
    // A deleted first row gives way to the next; a new row goes last.
    QCOMPARE(cursor->deleteCurrent(), WriteResult::Changed);
    QVERIFY(cursor->addNew());
    cursor->edit(Field::CmdID, "B");
    QCOMPARE(cursor->storePending(), StoreResult::Stored);
    QVERIFY(cursor->refresh());
    QCOMPARE(cursor->walkIds()->inStoredOrder(), QStringList({"T2", "A", "B"}));
    QCOMPARE(cursor->shown(), (TestRecord{"T2", "c2", "", ""}));
}

// Each row holds SQL for each engine, run after the rows are stored. An empty list leaves the
// table as created.
void StoreEnginesTest::idsReadWhole_data()
{
    // SQL run on the library once the rows are stored, then what the list must read.
    QTest::addColumn<QStringList>("sqliteChange");
    QTest::addColumn<QStringList>("serverChange");
    QTest::newRow("texts") << QStringList() << QStringList();
    // The NULL goes into the first stored row, T2. idsReadWhole expects an empty string there.
    QTest::newRow("a NULL Test ID reads as empty")
        << QStringList{"UPDATE Commands SET CmdID = NULL WHERE CmdID = 'T2'"}
        << QStringList{"UPDATE \"Commands\" SET \"CmdID\" = NULL WHERE \"CmdID\" = 'T2'"};
    // Values that are no plain text: a BLOB in a file, a column of another type on a server.
    QTest::newRow("other types")
        << QStringList{"UPDATE Commands SET CmdID = CAST('T2' AS BLOB) WHERE CmdID = 'T2'"}
        << QStringList{"ALTER TABLE \"Commands\" ALTER COLUMN \"CmdID\" TYPE varchar(6000)"};
    // A server writes a changed row anew, after the others: still read in stored order,
    // whatever the keys (a hand-made table's: far apart, below zero, integer).
    const QStringList moved{"UPDATE \"Commands\" SET \"CommandDetail0\" = 'moved' WHERE "
                            "\"CmdID\" IN ('T2', ' blank  ')"};
    // The only row that changes a row both on SQLite and on the server. On the server the updated
    // rows get written anew, yet must still read in key order.
    QTest::newRow("rows changed since")
        << QStringList{"UPDATE Commands SET CommandDetail0 = 'moved' WHERE CmdID IN ('T2', "
                       "' blank  ')"}
        << moved;
    // An empty SQLite list with a non-empty server list makes idsReadWhole skip the row on SQLite.
    // The new keys are 1000*k-4500: keys 1 to 9 become -3500, -2500, …, 4500, so the order stays
    // the same while the keys spread out and go below zero.
    QTest::newRow("keys far apart and below zero")
        << QStringList()
        << moved + QStringList{"ALTER TABLE \"Commands\" ALTER COLUMN \"RowID\" DROP IDENTITY",
                               "UPDATE \"Commands\" SET \"RowID\" = 1000 * \"RowID\" - 4500"};
    // The same rows changed as above, but with the key column's type changed to integer.
    QTest::newRow("integer keys")
        << QStringList()
        << moved + QStringList{"ALTER TABLE \"Commands\" ALTER COLUMN \"RowID\" TYPE integer"};
}

// Every Test ID as stored, whatever its characters or the type it is stored as, in stored
// order, and exactly as another program reading through Qt sees it.
void StoreEnginesTest::idsReadWhole()
{
    QFETCH(QStringList, sqliteChange);
    QFETCH(QStringList, serverChange);
    // A row that changes only the server's keys has nothing to test on a file.
    if (!m_library->onServer() && sqliteChange.isEmpty() && !serverChange.isEmpty())
        QSKIP("a server's row keys only");
    // 'L', 4,998 'x' and 'é' make a Test ID of 5,000 characters. That still fits the varchar(6000)
    // of the "other types" row.
    const QString longId = QStringLiteral("L") + QString(4998, QLatin1Char('x')) + u'\u00e9';
    // The IDs include an empty one, leading and trailing blanks, a tab, a character outside the
    // BMP, a combining accent, and "T2"/"t2", which differ in ASCII case only. Each must come back
    // exactly as stored.
    const QStringList ids{"T2", "Prüfung-ß", " blank  ",      "", "\u6e2c\u8a66-\U0001F50C", longId,
                          "t2", "A\tB",      "e\u0301t\u00e9"};
    QList<TestRecord> rows;
    for (const QString &id : ids)
        rows.append({id, "c", "", ""});
    m_library->create(rows);
    const QStringList change = m_library->onServer() ? serverChange : sqliteChange;
    if (!change.isEmpty())
        m_library->query(change);
    const auto read = openBound(m_library->path())->walkIds();
    QVERIFY(read.has_value());
    // The reference list: the same column read through Qt, ordered by the row key. The cursor's
    // stored order must match it item for item.
    const QStringList asQtReads = m_library->query(
        {QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
             .arg(m_library->onServer() ? "\"CmdID\"" : "CmdID",
                  m_library->onServer() ? "\"Commands\"" : "Commands", keyColumn(*m_library))});
    const QStringList stored = read->inStoredOrder();
    QCOMPARE(stored, asQtReads);
    QCOMPARE(stored.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Only the NULL row's change contains "NULL". It targets index 0, T2, which must then read
        // as an empty string.
        const QString expected =
            i == 0 && change.join(' ').contains("NULL") ? QString() : ids.at(i);
        QCOMPARE(stored.at(i), expected);
    }
}

// A Test ID or field that begins with U+FEFF (a byte-order mark an editor left there) is
// read and shown with it, so another field of that test stores without a conflict and the
// mark stays; the ID is a test of its own beside one without it.
void StoreEnginesTest::byteOrderMarkKept()
{
    const QString bom(QChar(0xFEFF));
    // Two rows with Test ID T1. Only the first, by row key 1, gets the mark, so the two IDs differ
    // afterwards.
    m_library->create({{"T1", "*IDN?", "x", "note"}, {"T1", "", "", ""}});
    // As another program writes it: the mark's UTF-8 bytes before each of three fields.
    m_library->query(
        {m_library->onServer()
             ? R"(UPDATE "Commands" SET "CmdID" = chr(65279) || "CmdID", "CommandDetail0" = )"
               R"(chr(65279) || "CommandDetail0", "Instructions" = chr(65279) || "Instructions" )"
               R"(WHERE "RowID" = 1)"
             : "UPDATE Commands SET CmdID = CAST(X'EFBBBF' || CmdID AS TEXT), CommandDetail0 = "
               "CAST(X'EFBBBF' || CommandDetail0 AS TEXT), Instructions = CAST(X'EFBBBF' || "
               "Instructions AS TEXT) WHERE rowid = 1"});
    auto cursor = openBound(m_library->path());
    // With the mark the two IDs read as different tests, and the first row stays first.
    QCOMPARE(cursor->walkIds()->inStoredOrder(), (QStringList{bom + "T1", "T1"}));
    QCOMPARE(cursor->shown().CmdID, bom + "T1");
    QCOMPARE(cursor->shown().CommandDetail0, bom + "*IDN?");
    QCOMPARE(cursor->shown().Instructions, bom + "note");
    // Only CommandDetail1 is edited. Storing it checks the other fields against their marked
    // values as read, so a mark dropped on reading would no longer match the row.
    cursor->edit(Field::CommandDetail1, "y");
    QCOMPARE(cursor->storePending(), StoreResult::Stored);
    // Hex of the first row's four fields joined by '/'. The expected bytes are the mark EF BB BF
    // before the ID, CommandDetail0 and Instructions, with the new "y" in CommandDetail1.
    const QString bytes =
        m_library->onServer()
            ? R"(SELECT encode(convert_to("CmdID" || '/' || "CommandDetail0" || '/' || )"
              R"("CommandDetail1" || '/' || "Instructions", 'UTF8'), 'hex') FROM "Commands" )"
              R"(ORDER BY "RowID" LIMIT 1)"
            : "SELECT lower(hex(CmdID || '/' || CommandDetail0 || '/' || CommandDetail1 || '/' "
              "|| Instructions)) FROM Commands ORDER BY rowid LIMIT 1";
    QCOMPARE(m_library->query({bytes}).value(0),
             QString::fromLatin1(
                 QByteArray("\xEF\xBB\xBFT1/\xEF\xBB\xBF*IDN?/y/\xEF\xBB\xBFnote").toHex()));
}

void StoreEnginesTest::emptyTable()
{
    m_library->create({});
    auto cursor = openBound(m_library->path());
    QVERIFY(cursor->walkIds()->isEmpty());
    QVERIFY(!cursor->hasCurrent());
    QCOMPARE(cursor->shown(), TestRecord{});
    // On an empty table moveFirst still succeeds. The edit typed with no row shown is reported
    // Stored, yet the table stays empty.
    QVERIFY(cursor->moveFirst());
    cursor->edit(Field::CommandDetail0, "typed with nothing shown");
    QCOMPARE(cursor->storePending(), StoreResult::Stored);
    QVERIFY(m_library->stored().isEmpty());
}

void StoreEnginesTest::lookupIgnoresAsciiCaseOnly_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("found");
    QTest::newRow("as stored") << "Volt-Ä1" << true;
    QTest::newRow("ASCII lower") << "volt-Ä1" << true;
    QTest::newRow("ASCII upper") << "VOLT-Ä1" << true;
    // 'Ä' against 'ä' differs only outside ASCII, so the lookup must not fold it.
    QTest::newRow("other letter case beyond ASCII") << "Volt-ä1" << false;
    QTest::newRow("trailing blank counts") << "Volt-Ä1 " << false;
    QTest::newRow("leading blank counts") << " Volt-Ä1" << false;
    QTest::newRow("prefix") << "Volt-Ä" << false;
}

void StoreEnginesTest::lookupIgnoresAsciiCaseOnly()
{
    QFETCH(QString, id);
    QFETCH(bool, found);
    // Both cursors, the read-only lookup and the bound cursor, must give the same answer for every
    // row of the data.
    m_library->create({{"Volt-Ä1", "a", "", ""}});
    records::LookupCursor lookup(records::makeTestStore(m_library->path()));
    QVERIFY2(lookup.open(m_library->path()), qPrintable(lookup.lastError()));
    QCOMPARE(lookup.seek(id), found ? SeekResult::Found : SeekResult::NotFound);
    auto cursor = openBound(m_library->path());
    QCOMPARE(cursor->seek(id), found ? SeekResult::Found : SeekResult::NotFound);
}

void StoreEnginesTest::storeOnLeave_data()
{
    QTest::addColumn<QString>("how");
    for (const char *how :
         {"seek", "seek-not-found", "addNew", "reopen", "moveFirst", "delete-other"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void StoreEnginesTest::storeOnLeave()
{
    QFETCH(QString, how);
    // Two edits on T2 are pending, and then the cursor leaves T2 in one of the ways below. Each
    // way must store the edits before it moves.
    m_library->create({{"T1", "a", "b", "i"}, {"T2", "c", "d", ""}});
    auto cursor = openBound(m_library->path());
    QCOMPARE(cursor->seek("T2"), SeekResult::Found);
    cursor->edit(Field::CommandDetail1, "edited");
    cursor->edit(Field::Instructions, "line 1\r\nline 2");
    if (how == "seek")
        QCOMPARE(cursor->seek("T1"), SeekResult::Found);
    else if (how == "seek-not-found")
        QCOMPARE(cursor->seek("nope"), SeekResult::NotFound);
    else if (how == "addNew")
        QVERIFY(cursor->addNew());
    else if (how == "reopen")
        QVERIFY(cursor->refresh());
    else if (how == "moveFirst")
        QVERIFY(cursor->moveFirst());
    else if (how == "delete-other") {
        // The edits are stored by hand, then T1 is deleted, so T2 ends up as both the first and
        // the last stored row.
        QCOMPARE(cursor->storePending(), StoreResult::Stored);
        QCOMPARE(cursor->seek("T1"), SeekResult::Found);
        QCOMPARE(cursor->deleteCurrent(), WriteResult::Changed);
    }
    const auto rows = m_library->stored();
    const TestRecord expected{"T2", "c", "edited", "line 1\r\nline 2"};
    QCOMPARE(rows.last(), expected);
    QCOMPARE(rows.first().CmdID, how == "delete-other" ? QStringLiteral("T2") : "T1");
}

void StoreEnginesTest::duplicateIdsWrittenByRow()
{
    // Two rows with an empty ID, and DUP/dup, which differ in ASCII case only. An ID cannot pick
    // these rows out, so each write must go by row.
    m_library->create({{"", "first empty", "", ""},
                       {"DUP", "one", "", ""},
                       {"dup", "two", "", ""},
                       {"", "second empty", "", ""}});
    auto cursor = openBound(m_library->path());
    QCOMPARE(cursor->shown().CommandDetail0, QStringLiteral("first empty"));
    cursor->edit(Field::CommandDetail1, "x");
    // Leaving the first row stores its "x" in that row, although its ID is empty. "dup" finds DUP,
    // the first row in stored order that matches ignoring case.
    QCOMPARE(cursor->seek("dup"), SeekResult::Found); // the first in stored order
    QCOMPARE(cursor->shown().CommandDetail0, QStringLiteral("one"));
    cursor->edit(Field::CommandDetail1, "y");
    QCOMPARE(cursor->storePending(), StoreResult::Stored);
    const auto rows = m_library->stored();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].CommandDetail1, QStringLiteral("x"));
    QCOMPARE(rows[1].CommandDetail1, QStringLiteral("y"));
    QCOMPARE(rows[2].CommandDetail1, QString());
    QCOMPARE(rows[3].CommandDetail1, QString());
}

void StoreEnginesTest::addNewStoresOnSeek()
{
    m_library->create({{"T1", "a", "b", ""}});
    auto cursor = openBound(m_library->path());
    // addNew stores T1's pending edit first. The new row's ID is stored when the cursor seeks away
    // from it.
    cursor->edit(Field::CommandDetail0, "a2");
    QVERIFY(cursor->addNew());
    QCOMPARE(cursor->shown(), TestRecord{});
    cursor->edit(Field::CmdID, "NEW");
    QCOMPARE(cursor->seek("NEW"), SeekResult::Found);
    QCOMPARE(m_library->stored(), (QList<TestRecord>{{"T1", "a2", "b", ""}, {"NEW", "", "", ""}}));
    // The same quoted SQL runs on both engines. The count is 0 only if the blank fields of NEW
    // were written as ''.
    QCOMPARE(m_library->exec("SELECT count(*) FROM \"Commands\" WHERE \"CommandDetail0\" IS NULL")
                 .toInt(),
             0); // empty text is stored as empty text, not as NULL
}

// Another station is another connection with a store of its own; each of its writes is
// committed when it returns, and the lookup sees it at once.
void StoreEnginesTest::lookupSeesOtherStations()
{
    m_library->create({{"T1", "a", "b", ""}});
    // Three connections: the lookup, the station's bound cursor, and a bare store standing for
    // another station.
    records::LookupCursor lookup(records::makeTestStore(m_library->path()));
    QVERIFY(lookup.open(m_library->path()));
    auto station = openBound(m_library->path());
    auto other = records::makeTestStore(m_library->path());
    QVERIFY(other->open(m_library->path()));
    QVERIFY(station->addNew());
    station->edit(Field::CmdID, "BYSTATION");
    QCOMPARE(station->storePending(), StoreResult::Stored);
    QCOMPARE(lookup.seek("BYSTATION"), SeekResult::Found);
    // insertRow gives the new row's key. deleteRow takes that key with the record as it was read,
    // and reports Changed when the row still matches.
    const auto row = other->insertRow({"BYOTHER", "", "", ""});
    QVERIFY(row);
    QCOMPARE(lookup.seek("byother"), SeekResult::Found);
    QCOMPARE(station->seek("BYOTHER"), SeekResult::Found);
    QCOMPARE(other->deleteRow(*row, {"BYOTHER", "", "", ""}), WriteResult::Changed);
    QCOMPARE(lookup.seek("BYOTHER"), SeekResult::NotFound);
    // Another program, which writes the table without this program's store.
    m_library->exec("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('BYPEER')");
    QCOMPARE(lookup.seek("BYPEER"), SeekResult::Found);
    m_library->exec("DELETE FROM \"Commands\" WHERE \"CmdID\" = 'T1'");
    QCOMPARE(lookup.seek("T1"), SeekResult::NotFound);
}

void StoreEnginesTest::badTables_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("fileMentions");
    QTest::addColumn<QString>("serverMentions");
    // The file and the server word the same fault differently. badTables checks for the engine's
    // own text.
    QTest::newRow("no table Commands") << "CREATE TABLE Other (x TEXT)"
                                       << "no such table"
                                       << "no table \"Commands\" in the database";
    QTest::newRow("a field missing")
        << "CREATE TABLE \"Commands\" (\"CmdID\" TEXT, \"CommandDetail0\" TEXT)"
        << "no such column"
        << "lacks a column this program needs";
}

void StoreEnginesTest::badTables()
{
    QFETCH(QString, sql);
    QFETCH(QString, fileMentions);
    QFETCH(QString, serverMentions);
    m_library->exec(sql);
    auto store = records::makeTestStore(m_library->path());
    // open must refuse a table the program cannot use, and lastError must say why.
    QVERIFY(!store->open(m_library->path()));
    const QString mentions = m_library->onServer() ? serverMentions : fileMentions;
    QVERIFY2(store->lastError().contains(mentions), qPrintable(store->lastError()));
}

void StoreEnginesTest::missingIndexFailsAtLookup()
{
    // Only the first schema statement is run. The table exists without what the later statements
    // add, so open succeeds and shows T1, but the lookup fails, marks the library unusable and
    // names CmdID.
    const auto dialect =
        m_library->onServer() ? records::Dialect::Postgres : records::Dialect::Sqlite;
    m_library->exec(records::schemaStatements(dialect).first());
    m_library->exec("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('T1')");
    auto cursor = openBound(m_library->path());
    QVERIFY(cursor->hasCurrent());
    QCOMPARE(cursor->seek("T1"), SeekResult::Failed);
    QVERIFY(cursor->libraryUnusable());
    QVERIFY(cursor->lastError().contains("CmdID"));
}

// The database refuses a write (here a rule the library's keeper added): the engine's own
// message is reported, the cursor stays on the record shown and the edits stay pending.
void StoreEnginesTest::refusedWriteKeepsEdits()
{
    m_library->create({{"T1", "a", "b", ""}, {"T2", "c", "d", ""}});
    // The refusal applies only to an update that sets CommandDetail0 to 'forbidden'.
    refuse(*m_library, "UPDATE", "NEW.\"CommandDetail0\" = 'forbidden'");
    auto cursor = openBound(m_library->path());
    cursor->edit(Field::CommandDetail0, "forbidden");
    // The seek must store the pending edit first. The refusal fails the seek and keeps T1 shown
    // with its edit still pending.
    QCOMPARE(cursor->seek("T2"), SeekResult::Failed);
    QVERIFY2(cursor->lastError().contains(KeeperMessage), qPrintable(cursor->lastError()));
    QCOMPARE(cursor->shown().CmdID, QStringLiteral("T1"));
    QVERIFY(cursor->hasPendingEdits());
    // The new value replaces the pending one, and the next seek stores it.
    cursor->edit(Field::CommandDetail0, "allowed");
    QCOMPARE(cursor->seek("T2"), SeekResult::Found);
    QCOMPARE(m_library->stored().first().CommandDetail0, QStringLiteral("allowed"));
}

void StoreEnginesTest::batchIsAllOrNothing()
{
    m_library->create({{"T1", "a", "", ""}});
    auto store = records::makeTestStore(m_library->path());
    QVERIFY(store->open(m_library->path()));
    QVERIFY(store->beginBatch());
    QVERIFY(store->insertRow({"B1", "", "", ""}));
    QVERIFY(store->insertRow({"B2", "", "", ""}));
    // Another connection reads the table in the middle of the batch and still sees only T1.
    QCOMPARE(m_library->stored().size(), 1); // nobody else sees a batch before its commit
    // endBatch(false) drops B1 and B2; a later batch with true keeps B3.
    QVERIFY(store->endBatch(false));
    QCOMPARE(m_library->stored().size(), 1);
    QVERIFY(store->beginBatch());
    QVERIFY(store->insertRow({"B3", "", "", ""}));
    QVERIFY(store->endBatch(true));
    QCOMPARE(m_library->stored().last().CmdID, QStringLiteral("B3"));
}

// Another station writes between this one's read and its write. The SQL quotes its names
// so that one text serves both engines.
void StoreEnginesTest::conditionalWrites_data()
{
    QTest::addColumn<QString>("peerSql");
    QTest::addColumn<bool>("isDelete");
    QTest::addColumn<WriteResult>("result");
    QTest::addColumn<QList<TestRecord>>("stored");
    const TestRecord t1{"T1", "a", "b", ""};
    const TestRecord t2{"T2", "c", "d", ""};
    const TestRecord t2Mine{"T2", "c", "mine", ""};
    const QString peerRow = "INSERT INTO \"Commands\" (\"CmdID\", \"CommandDetail0\", "
                            "\"CommandDetail1\", \"Instructions\") VALUES ('PEER', 'c', 'd', '')";
    for (const bool isDelete : {false, true}) {
        const QString how = isDelete ? "delete, " : "update, ";
        // A delete that goes through leaves only T1. An update leaves T2 with CommandDetail1 set
        // to "mine".
        const QList<TestRecord> written = isDelete ? QList<TestRecord>{t1} : QList{t1, t2Mine};
        QTest::newRow(qPrintable(how + "untouched"))
            << "" << isDelete << WriteResult::Changed << written;
        // The peer writes NULL where the store had read an empty Instructions. The write still
        // goes through, since NULL counts as empty text.
        QTest::newRow(qPrintable(how + "NULL read as empty"))
            << "UPDATE \"Commands\" SET \"Instructions\" = NULL WHERE \"CmdID\" = 'T2'" << isDelete
            << WriteResult::Changed << written;
        // 'd' to 'D' changes only letter case. The field no longer equals what was read, so the
        // write must report Conflict and leave the peer's value.
        QTest::newRow(qPrintable(how + "letter case changed elsewhere"))
            << "UPDATE \"Commands\" SET \"CommandDetail1\" = 'D' WHERE \"CmdID\" = 'T2'" << isDelete
            << WriteResult::Conflict << QList{t1, TestRecord{"T2", "c", "D", ""}};
        // A Test ID changed, even in case only, makes the row Gone rather than a conflict.
        QTest::newRow(qPrintable(how + "renamed elsewhere"))
            << "UPDATE \"Commands\" SET \"CmdID\" = 't2' WHERE \"CmdID\" = 'T2'" << isDelete
            << WriteResult::Gone << QList{t1, TestRecord{"t2", "c", "d", ""}};
        // T2 is deleted and a PEER row is inserted. On SQLite PEER may take T2's key (checked in
        // conditionalWrites), yet the write must still report Gone, because the row under that key
        // is another test.
        QTest::newRow(qPrintable(how + "removed, another added"))
            << "DELETE FROM \"Commands\" WHERE \"CmdID\" = 'T2'; " + peerRow << isDelete
            << WriteResult::Gone << QList{t1, TestRecord{"PEER", "c", "d", ""}};
        // No peer change here. conditionalWrites adds both keeper triggers only for rows that
        // expect Failed.
        QTest::newRow(qPrintable(how + "refused by the database"))
            << "" << isDelete << WriteResult::Failed << QList{t1, t2};
    }
    // An update leaves a field it does not write to the other side; a delete does not.
    QTest::newRow("update, other field changed elsewhere")
        << "UPDATE \"Commands\" SET \"CommandDetail0\" = 'theirs' WHERE \"CmdID\" = 'T2'" << false
        << WriteResult::Changed << QList{t1, TestRecord{"T2", "theirs", "mine", ""}};
    QTest::newRow("delete, other field changed elsewhere")
        << "UPDATE \"Commands\" SET \"CommandDetail0\" = 'theirs' WHERE \"CmdID\" = 'T2'" << true
        << WriteResult::Conflict << QList{t1, TestRecord{"T2", "theirs", "d", ""}};
}

void StoreEnginesTest::conditionalWrites()
{
    QFETCH(QString, peerSql);
    QFETCH(bool, isDelete);
    QFETCH(WriteResult, result);
    QFETCH(QList<TestRecord>, stored);
    const TestRecord t2{"T2", "c", "d", ""};
    m_library->create({{"T1", "a", "b", ""}, t2});
    auto store = records::makeTestStore(m_library->path());
    QVERIFY(store->open(m_library->path()));
    bool failed = false;
    // The key of T2 and its values are read before the peer writes. `failed` tells an error apart
    // from a row that is not found.
    const auto row = store->findRow("T2", &failed);
    QVERIFY(row && !failed);
    // Each statement of peerSql is run by its own exec call, split at "; ".
    for (const QString &sql : peerSql.split("; ", Qt::SkipEmptyParts))
        m_library->exec(sql);
    if (result == WriteResult::Failed) {
        // Both triggers test OLD CmdID = 'T2', so the update and the delete of T2 are both
        // refused, whichever this row runs.
        refuse(*m_library, "UPDATE", "OLD.\"CmdID\" = 'T2'");
        refuse(*m_library, "DELETE", "OLD.\"CmdID\" = 'T2'");
    }
    const TestRecord mine{"T2", "c", "mine", ""};
    // planUpdate gets the key, the record as read (t2) and the record wanted (mine). updateRow
    // carries out that plan.
    const WriteResult got = isDelete ? store->deleteRow(*row, t2)
                                     : store->updateRow(records::planUpdate(*row, t2, mine));
    QCOMPARE(got, result);
    QCOMPARE(m_library->stored(), stored);
    if (result == WriteResult::Failed)
        QVERIFY2(store->lastError().contains(KeeperMessage), qPrintable(store->lastError()));
    if (peerSql.contains("PEER")) {
        // SQLite hands the removed last row's key to the next row; the server never does.
        const auto peerKey = m_library->exec(QStringLiteral("SELECT %1 FROM \"Commands\" WHERE "
                                                            "\"CmdID\" = 'PEER'")
                                                 .arg(keyColumn(*m_library)));
        // The peer row's key equals the key read for T2 on SQLite and never on the server, as the
        // comment above states.
        QCOMPARE(peerKey.toLongLong() == *row, !m_library->onServer());
    }
}

// A write inside a batch neither commits the batch early nor fails for lack of a
// transaction of its own; the batch's end decides what is kept.
void StoreEnginesTest::conditionalWritesJoinABatch()
{
    const TestRecord t1{"T1", "a", "b", ""};
    const TestRecord t2{"T2", "c", "d", ""};
    m_library->create({t1, t2});
    auto store = records::makeTestStore(m_library->path());
    QVERIFY(store->open(m_library->path()));
    bool failed = false;
    const auto row1 = store->findRow("T1", &failed);
    const auto row2 = store->findRow("T2", &failed);
    QVERIFY(row1 && row2 && !failed);
    // Runs the same batch twice: first rolled back, which must leave both rows, then committed.
    for (const bool commit : {false, true}) {
        QVERIFY(store->beginBatch());
        QCOMPARE(store->updateRow(records::planUpdate(*row2, t2, {"T2", "c", "mine", ""})),
                 WriteResult::Changed);
        // A delete whose read record no longer matches reports Conflict inside the batch without
        // ending it. The next delete, with the true values, still succeeds.
        QCOMPARE(store->deleteRow(*row1, {"T1", "a", "other", ""}), WriteResult::Conflict);
        QCOMPARE(store->deleteRow(*row1, t1), WriteResult::Changed);
        QCOMPARE(m_library->stored(), (QList{t1, t2})); // nobody else sees it before the end
        QVERIFY2(store->endBatch(commit), qPrintable(store->lastError()));
    }
    QCOMPARE(m_library->stored(), (QList<TestRecord>{{"T2", "c", "mine", ""}}));
}

void StoreEnginesTest::openForgetsEarlierError()
{
    m_library->create({{"T1", "a", "b", ""}});
    // The path of a file that does not exist, or for the server the same URL naming a database
    // that does not exist.
    QString missingPath = m_library->path() + "x";
    if (m_library->onServer()) {
        QUrl url(m_library->path());
        url.setPath("/korvane_no_such_database");
        missingPath = url.toString();
    }
    auto store = records::makeTestStore(m_library->path());
    QVERIFY(!store->open(missingPath));
    QVERIFY(!store->lastError().isEmpty());
    // A successful open must clear the error left by the failed one.
    QVERIFY(store->open(m_library->path()));
    QCOMPARE(store->lastError(), QString());
}

// On the server a lookup at 100,000 tests goes through index CmdID, before the table's
// statistics exist and after, for the plan made for one Test ID and the generic one.
void StoreEnginesTest::lookupIsAnIndexLookup()
{
    if (!m_library->onServer())
        QSKIP("SQLite's plan is its own affair; its lookups are timed in bench/");
    m_library->create({});
    // 100,000 rows with IDs 'VOLT-<i mod 1000>-t<i>'; for example i = 5 gives 'VOLT-5-t5'. Each i
    // gives a different ID.
    m_library->exec("INSERT INTO \"Commands\" (\"CmdID\", \"CommandDetail0\", "
                    "\"CommandDetail1\", \"Instructions\") SELECT 'VOLT-' || (i % 1000) || "
                    "'-t' || i, '*IDN?', '', '' FROM generate_series(1, 100000) AS i");
    QString lookup = records::PostgresDialect::serverLookupSql();
    // PREPARE takes numbered parameters, so each '?' of the lookup SQL becomes $1.
    lookup.replace("?", "$1");
    // Two plan modes, each without and then with ANALYZE: four plans, each of which must use index
    // CmdID.
    for (const char *mode : {"force_custom_plan", "force_generic_plan"}) {
        for (const bool analysed : {false, true}) {
            if (analysed)
                m_library->exec("ANALYZE \"Commands\"");
            const QString plan = m_library
                                     ->query({QStringLiteral("SET plan_cache_mode = %1").arg(mode),
                                              QStringLiteral("PREPARE k(text) AS ") + lookup,
                                              "EXPLAIN EXECUTE k('volt-5-t5')"})
                                     .join('\n');
            // Matches an index scan using "CmdID", and also a bitmap index scan on "CmdID", since
            // that text contains "Index Scan on".
            static const QRegularExpression byIndex(R"(Index Scan (using|on) "CmdID")");
            QVERIFY2(plan.contains(byIndex), qPrintable(plan));
            QVERIFY2(!plan.contains("Seq Scan"), qPrintable(plan));
        }
    }
    auto cursor = openBound(m_library->path());
    // The row is found by its ASCII case variant, and the cursor shows its ID as stored.
    QCOMPARE(cursor->seek("volt-5-T5"), SeekResult::Found);
    QCOMPARE(cursor->shown().CmdID, QStringLiteral("VOLT-5-t5"));
}

// Test main with no GUI application. The .moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(StoreEnginesTest)
#include "test_store_engines.moc"
