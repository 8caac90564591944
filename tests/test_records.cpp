// The test store and its two cursors on real SQLite files in a temporary folder.
#include "TestSupport.h"
#include "records/ConditionalWrite.h"
#include "records/Cursors.h"
#include "records/SqlTestStore.h"
#include "records/SqliteDialect.h"
#include "records/StoreFactory.h"
#include "records/TestIdList.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using records::BoundCursor;
using records::Field;
using records::SeekResult;
using records::TestRecord;

namespace {

// A second connection, as another program on the same file would have.
class Peer
{
public:
    explicit Peer(const QString &path, const QString &name = QStringLiteral("peer")) : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Peer()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QVariant exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql))
            qWarning() << q.lastError().text();
        return q.next() ? q.value(0) : QVariant();
    }

private:
    QString m_name;
};

std::unique_ptr<BoundCursor> openBound(const QString &path)
{
    auto cursor = std::make_unique<BoundCursor>(records::makeTestStore(QString()));
    cursor->open(path);
    return cursor;
}

} // namespace

class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void sortedLikeAnOperatorExpects();
    void storedOrderAndFirstRecord();
    void emptyTable();
    void lookupIgnoresAsciiCaseOnly();
    void storeOnLeave_data();
    void storeOnLeave();
    void viewingNeverWrites();
    void duplicateIdsWrittenByRow();
    void addNewStoresOnSeek();
    void lookupSeesOtherConnections();
    void badDatabases_data();
    void badDatabases();
    void pathsAsWritten_data();
    void pathsAsWritten();
    void missingIndexFailsAtLookup();
    void lockedDatabaseKeepsEdits();
    void planWritesChangedFieldsOnly();
};

void RecordsTest::sortedLikeAnOperatorExpects()
{
    QStringList ids{"T10", "t2", "T1", "b", "A", "", "T2"};
    records::sortTestIds(ids, records::testIdCollator());
    QCOMPARE(ids, QStringList({"", "A", "b", "T1", "t2", "T2", "T10"}));
}

void RecordsTest::storedOrderAndFirstRecord()
{
    testing::StationFolder station;
    station.createDatabase({{"T10", "c10", "", ""}, {"T2", "c2", "", ""}, {"A", "ca", "", ""}});
    auto cursor = openBound(station.databasePath());
    QCOMPARE(*cursor->walkIds(), QStringList({"T10", "T2", "A"}));
    QCOMPARE(cursor->shown().CmdID, QStringLiteral("T10")); // stored order, not sorted order
}

void RecordsTest::emptyTable()
{
    testing::StationFolder station;
    station.createDatabase({});
    auto cursor = openBound(station.databasePath());
    QVERIFY(cursor->walkIds()->isEmpty());
    QVERIFY(!cursor->hasCurrent());
    QCOMPARE(cursor->shown(), TestRecord{});
    QVERIFY(cursor->moveFirst());
    cursor->edit(Field::CommandDetail0, "typed with nothing shown");
    QCOMPARE(cursor->storePending(), records::StoreResult::Stored);
    QVERIFY(station.storedRecords().isEmpty());
}

void RecordsTest::lookupIgnoresAsciiCaseOnly()
{
    testing::StationFolder station;
    station.createDatabase({{"Volt-T1", "a", "", ""}});
    records::LookupCursor lookup(records::makeTestStore(QString()));
    QVERIFY(lookup.open(station.databasePath()));
    QCOMPARE(lookup.seek("volt-t1"), SeekResult::Found);
    QCOMPARE(lookup.seek("VOLT-T1"), SeekResult::Found);
    QCOMPARE(lookup.seek("Volt-T1 "), SeekResult::NotFound); // trailing blanks count
    QCOMPARE(lookup.seek("Volt-T"), SeekResult::NotFound);
}

void RecordsTest::storeOnLeave_data()
{
    QTest::addColumn<QString>("how");
    for (const char *how :
         {"seek", "seek-not-found", "addNew", "reopen", "moveFirst", "delete-other"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void RecordsTest::storeOnLeave()
{
    QFETCH(QString, how);
    testing::StationFolder station;
    station.createDatabase({{"T1", "a", "b", "i"}, {"T2", "c", "d", ""}});
    auto cursor = openBound(station.databasePath());
    QCOMPARE(cursor->seek("T2"), SeekResult::Found);
    cursor->edit(Field::CommandDetail1, "edited");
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
        QCOMPARE(cursor->storePending(), records::StoreResult::Stored);
        QCOMPARE(cursor->seek("T1"), SeekResult::Found);
        QCOMPARE(cursor->deleteCurrent(), records::WriteResult::Changed);
    }
    const auto rows = station.storedRecords();
    const auto t2 = std::find_if(rows.begin(), rows.end(), [](auto &r) { return r.CmdID == "T2"; });
    QVERIFY(t2 != rows.end());
    QCOMPARE(t2->CommandDetail1, QStringLiteral("edited"));
    QCOMPARE(t2->CommandDetail0, QStringLiteral("c"));
}

void RecordsTest::viewingNeverWrites()
{
    testing::StationFolder station;
    station.createDatabase({{"T1", "a", "b", "line 1\nline 2"}, {"T2", "c", "d", ""}});
    Peer peer(station.databasePath());
    peer.exec("CREATE TABLE writes (n INTEGER)");
    peer.exec("CREATE TRIGGER w AFTER UPDATE ON Commands BEGIN INSERT INTO writes VALUES (1); END");
    auto cursor = openBound(station.databasePath());
    cursor->seek("T2");
    cursor->edit(Field::CommandDetail0, "c"); // typed back to what it was
    cursor->seek("T1");
    cursor->refresh();
    QCOMPARE(cursor->storePending(), records::StoreResult::Stored);
    QCOMPARE(peer.exec("SELECT count(*) FROM writes").toInt(), 0);
    QCOMPARE(station.storedRecords()[0].Instructions, QStringLiteral("line 1\nline 2"));
}

void RecordsTest::duplicateIdsWrittenByRow()
{
    testing::StationFolder station;
    station.createDatabase({{"", "first empty", "", ""},
                            {"DUP", "one", "", ""},
                            {"dup", "two", "", ""},
                            {"", "second empty", "", ""}});
    auto cursor = openBound(station.databasePath());
    QCOMPARE(cursor->shown().CommandDetail0, QStringLiteral("first empty"));
    cursor->edit(Field::CommandDetail1, "x");
    QCOMPARE(cursor->seek("dup"), SeekResult::Found); // the first in stored order
    QCOMPARE(cursor->shown().CommandDetail0, QStringLiteral("one"));
    cursor->edit(Field::CommandDetail1, "y");
    QCOMPARE(cursor->storePending(), records::StoreResult::Stored);
    const auto rows = station.storedRecords();
    QCOMPARE(rows[0].CommandDetail1, QStringLiteral("x"));
    QCOMPARE(rows[1].CommandDetail1, QStringLiteral("y"));
    QCOMPARE(rows[2].CommandDetail1, QString());
    QCOMPARE(rows[3].CommandDetail1, QString());
}

void RecordsTest::addNewStoresOnSeek()
{
    testing::StationFolder station;
    station.createDatabase({{"T1", "a", "b", ""}});
    auto cursor = openBound(station.databasePath());
    cursor->edit(Field::CommandDetail0, "a2");
    QVERIFY(cursor->addNew());
    QCOMPARE(cursor->shown(), TestRecord{});
    cursor->edit(Field::CmdID, "NEW");
    QCOMPARE(cursor->seek("NEW"), SeekResult::Found);
    const auto rows = station.storedRecords();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].CommandDetail0, QStringLiteral("a2"));
    QCOMPARE(rows[1], (TestRecord{"NEW", "", "", ""}));
}

void RecordsTest::lookupSeesOtherConnections()
{
    testing::StationFolder station;
    station.createDatabase({{"T1", "a", "b", ""}});
    records::LookupCursor lookup(records::makeTestStore(QString()));
    QVERIFY(lookup.open(station.databasePath()));
    auto cursor = openBound(station.databasePath());
    QVERIFY(cursor->addNew());
    cursor->edit(Field::CmdID, "BYCURSOR");
    QCOMPARE(cursor->storePending(), records::StoreResult::Stored);
    QCOMPARE(lookup.seek("BYCURSOR"), SeekResult::Found);
    Peer peer(station.databasePath());
    peer.exec("INSERT INTO Commands VALUES ('BYPEER', '', '', '')");
    QCOMPARE(lookup.seek("BYPEER"), SeekResult::Found);
    peer.exec("DELETE FROM Commands WHERE CmdID = 'T1'");
    QCOMPARE(lookup.seek("T1"), SeekResult::NotFound);
}

void RecordsTest::badDatabases_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("missing") << QByteArray("<none>") << ""
                             << "does not exist";
    QTest::newRow("not a database") << QByteArray("hello, not sqlite at all, really not") << ""
                                    << "not a database";
    QTest::newRow("no table Commands") << QByteArray() << "CREATE TABLE Other (x TEXT)"
                                       << "no such table";
    QTest::newRow("a field missing")
        << QByteArray() << "CREATE TABLE Commands (CmdID TEXT, CommandDetail0 TEXT)"
        << "no such column";
}

void RecordsTest::badDatabases()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sql);
    QFETCH(QString, mentions);
    testing::StationFolder station;
    const QString path = station.databasePath();
    if (!sql.isEmpty()) {
        Peer peer(path);
        peer.exec(sql);
    } else if (content != "<none>") {
        station.writeFile("Commands.db", content);
    }
    records::SqlTestStore store(std::make_unique<records::SqliteDialect>());
    QVERIFY(!store.open(path));
    QVERIFY2(store.lastError().contains(mentions), qPrintable(store.lastError()));
    if (content == "<none>")
        QVERIFY(!QFile::exists(path)); // never created
}

void RecordsTest::pathsAsWritten_data()
{
    // How line 1 of CommandsPos.ini may spell the file: any characters a folder name can hold,
    // and an absolute path starting with two slashes (the same file to the system).
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("plain") << ""
                           << "";
    QTest::newRow("two leading slashes") << ""
                                         << "/";
    QTest::newRow("URI characters") << "a?b#c%20 d&mode=ro"
                                    << "";
    QTest::newRow("two slashes and URI characters") << "x%2Fy?z"
                                                    << "/";
}

void RecordsTest::pathsAsWritten()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, prefix);
    testing::StationFolder station;
    station.createDatabase({{"T1", "c1", "", ""}});
    QString path = station.databasePath();
    if (!subfolder.isEmpty()) {
        QVERIFY(QDir(station.folder()).mkdir(subfolder));
        path = QDir(station.path(subfolder)).filePath(QStringLiteral("Commands.db"));
        QVERIFY(QFile::rename(station.databasePath(), path));
    }
    auto cursor = openBound(prefix + path);
    QVERIFY2(cursor->walkIds().has_value(), qPrintable(cursor->lastError()));
    QCOMPARE(*cursor->walkIds(), QStringList({"T1"}));
}

void RecordsTest::missingIndexFailsAtLookup()
{
    testing::StationFolder station;
    {
        Peer peer(station.databasePath());
        peer.exec("CREATE TABLE Commands (CmdID TEXT, CommandDetail0 TEXT, CommandDetail1 TEXT, "
                  "Instructions TEXT)");
        peer.exec("INSERT INTO Commands VALUES ('T1', '', '', '')");
    }
    auto cursor = openBound(station.databasePath());
    QVERIFY(cursor->hasCurrent());
    QCOMPARE(cursor->seek("T1"), SeekResult::Failed);
    QVERIFY(cursor->schemaBroken());
    QVERIFY(cursor->lastError().contains("CmdID"));
}

void RecordsTest::lockedDatabaseKeepsEdits()
{
    testing::StationFolder station;
    station.createDatabase({{"T1", "a", "b", ""}, {"T2", "c", "d", ""}});
    auto cursor = openBound(station.databasePath());
    cursor->edit(Field::CommandDetail0, "typed");
    {
        Peer peer(station.databasePath(), "locker");
        peer.exec("BEGIN IMMEDIATE");
        peer.exec("UPDATE Commands SET CommandDetail1 = 'peer' WHERE CmdID = 'T2'");
        QCOMPARE(cursor->seek("T2"), SeekResult::Failed);
        QVERIFY2(cursor->lastError().contains("locked"), qPrintable(cursor->lastError()));
        QCOMPARE(cursor->shown().CmdID, QStringLiteral("T1")); // still on the record shown
        QVERIFY(cursor->hasPendingEdits());
        peer.exec("COMMIT");
    }
    QCOMPARE(cursor->seek("T2"), SeekResult::Found);
    QCOMPARE(station.storedRecords()[0].CommandDetail0, QStringLiteral("typed"));
}

void RecordsTest::planWritesChangedFieldsOnly()
{
    const TestRecord read{"T1", "a", "b", "i"};
    const records::RowUpdate same = records::planUpdate(7, read, read);
    QVERIFY(same.changes.isEmpty());
    const records::RowUpdate update = records::planUpdate(7, read, {"T1", "a", "B", "I"});
    QCOMPARE(update.row, 7);
    QCOMPARE(update.changes.size(), 2);
    QCOMPARE(update.changes[0].field, Field::CommandDetail1);
    QCOMPARE(update.changes[0].value, QStringLiteral("B"));
    QCOMPARE(update.changes[1].field, Field::Instructions);
    // The Test ID as read, and each written field as read.
    QCOMPARE(update.expected.size(), 3);
    QCOMPARE(update.expected[0].field, Field::CmdID);
    QCOMPARE(update.expected[0].value, QStringLiteral("T1"));
    QCOMPARE(update.expected[1].value, QStringLiteral("b"));
    QCOMPARE(update.expected[2].value, QStringLiteral("i"));
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "test_records.moc"
