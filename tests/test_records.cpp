// The test store and its cursors where only SQLite files can show it (a file that is no
// database, paths as line 1 may spell them, a lock), and the Test ID order. What every
// engine shares is in test_store_engines, whose SQLite row always runs.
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
#include <QRandomGenerator>
#include <QTest>

Q_DECLARE_METATYPE(QCollator)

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
    void sortedAsTheCollatorSorts_data();
    void sortedAsTheCollatorSorts();
    void longListReplacedWhole();
    void idAddedToAPlacedColumnSortsLast();
    void viewingNeverWrites();
    void badDatabases_data();
    void badDatabases();
    void pathsAsWritten_data();
    void pathsAsWritten();
    void lockedDatabaseKeepsEdits();
    void planWritesChangedFieldsOnly();
};

void RecordsTest::sortedLikeAnOperatorExpects()
{
    QStringList ids{"T10", "t2", "T1", "b", "A", "", "T2"};
    records::sortTestIds(ids, records::testIdCollator());
    QCOMPARE(ids, QStringList({"", "A", "b", "T1", "t2", "T2", "T10"}));
}

namespace {

QCollator naturalCollator(QLocale::Language language)
{
    QCollator collator{QLocale(language)};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// IDs drawn from a small alphabet so that equal runs, digit runs and near-ties are common.
QStringList randomIds(int count, const QString &alphabet, quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        QString id;
        const int length = random.bounded(9);
        for (int c = 0; c < length; ++c)
            id += alphabet.at(random.bounded(alphabet.size()));
        ids.append(id);
    }
    return ids;
}

// IDs alike in their first 10 to 20 characters and apart after them, so that each byte of
// their keys from the eleventh to past the sixteenth decides the order of some pair.
QStringList nearTies(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(QString(10 + random.bounded(11), QLatin1Char('x')) +
                   randomIds(1, "aAbB19 -", random.generate()).constFirst());
    return ids;
}

QStringList everyPrintable(const QString &prefix)
{
    QStringList ids;
    for (char c = 0x7e; c >= 0x20; --c)
        ids.append(prefix + QLatin1Char(c) + prefix);
    return ids;
}

} // namespace

void RecordsTest::sortedAsTheCollatorSorts_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QCollator>("collator");
    const QCollator english = naturalCollator(QLocale::English);
    const QString nines = QString(300, QLatin1Char('9'));
    const QString zeros = QString(260, QLatin1Char('0'));
    QTest::newRow("digits") << QStringList{"T10", "T2", "T02", "T002", "T1", "T0", "T00", "T",
                                           "T-1", "1", "01", "10", "9a", "9", "0", "00", "T2a",
                                           "T2.5", "T2.10", "v1.2.10", "v1.10.2", "v1.2.9"}
                            << english;
    QTest::newRow("letter case") << QStringList{"abc", "ABC", "Abc", "aBd", "ABD", "b", "B", "_a",
                                                "a_", "a-b", "a.b", "A-B", "Z", "z", "zZ"}
                                 << english;
    QTest::newRow("accents") << QStringList{"c\u00f4te", "cote", "C\u00f4te", "cot\u00e9", "cote",
                                            "Z\u00fcrich", "zurich", "zz", "\u00ff", "y",
                                            "\u00e91", "e2", "E\u0301", "\u00c9", "e", "\u00df",
                                            "ss", "\u00e6", "ae", "T\u00b2", "T2", "\u0661"}
                             << english;
    QTest::newRow("blanks") << QStringList{" T1", "T1 ", "T 1", "T  1", "T\t1", "", "  ", "T1",
                                           "T\u00a01", "T 01", "T 1 "}
                            << english;
    QTest::newRow("every printable character") << everyPrintable("") + everyPrintable("a")
                                                   + everyPrintable("9") << english;
    QTest::newRow("long IDs") << QStringList{"x" + nines, "x" + nines + "8", "x1" + nines,
                                             "x" + zeros + "1", "x" + zeros, "x0", "x" + zeros + "2",
                                             QString(5000, QLatin1Char('q')) + "2",
                                             QString(5000, QLatin1Char('Q')) + "10",
                                             QString(5000, QLatin1Char('q')) + "\u00e9",
                                             QString(400, QLatin1Char('a')) + " b", "a",
                                             // ICU cuts a number after 254 digits
                                             "n1" + QString(254, QLatin1Char('0')),
                                             "n2" + QString(253, QLatin1Char('0')),
                                             "n" + QString(250, QLatin1Char('1')) + "009",
                                             "n" + QString(250, QLatin1Char('1')) + "51"}
                              << english;
    QTest::newRow("random ASCII") << randomIds(3000, "aAbB09 1-_.zZ", 7) << english;
    QTest::newRow("alike for twenty characters") << nearTies(3000, 5) << english;
    QTest::newRow("random with accents")
        << randomIds(3000, "aA\u00e0\u00c0bB09 1-.\u00e9", 11) << english;
    // A locale that joins letters ("ch" after "h") and one with letters after "z".
    QTest::newRow("Czech") << randomIds(2000, "cChHi1 -", 13) + QStringList{"ch", "h", "i", "cz"}
                           << naturalCollator(QLocale::Czech);
    QTest::newRow("Swedish") << QStringList{"a", "\u00e5", "z", "\u00e4", "aa", "o", "\u00f6",
                                            "v", "w", "T10", "t9"}
                             << naturalCollator(QLocale::Swedish);
}

void RecordsTest::sortedAsTheCollatorSorts()
{
    QFETCH(QStringList, ids);
    QFETCH(QCollator, collator);
    QStringList expected = ids;
    std::stable_sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
    records::sortTestIds(ids, collator);
    QCOMPARE(ids, expected);
    // The ranks read from an English collator are trusted without a check: prove them.
    if (collator.locale().language() == QLocale::English)
        QVERIFY(records::TestIdKeys(collator).agreesWithCollator(collator));
}

// A column read with stored places (a row key each, out of order) and given one more ID
// without a place: that ID stands after every equal one, as a test stored last does.
void RecordsTest::idAddedToAPlacedColumnSortsLast()
{
    records::IdColumn ids;
    ids.appendBytes("t1", 5);
    ids.appendBytes("T1", 2);
    ids.appendBytes("a", 9);
    ids.append(u"T01");
    ids.appendBytes("t001", 1);
    const QCollator collator = records::testIdCollator();
    records::sortTestIds(ids, collator, records::TestIdKeys(collator));
    QCOMPARE(ids.inStoredOrder(), (QStringList{"a", "t001", "T1", "t1", "T01"}));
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

void RecordsTest::badDatabases_data()
{
    // A table that is missing or lacks a field: test_store_engines, on every engine.
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("mentions");
    QTest::newRow("missing") << QByteArray("<none>") << "does not exist";
    QTest::newRow("not a database") << QByteArray("hello, not sqlite at all, really not")
                                    << "not a database";
}

void RecordsTest::badDatabases()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    testing::StationFolder station;
    const QString path = station.databasePath();
    if (content != "<none>")
        station.writeFile("Commands.db", content);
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
    QCOMPARE(cursor->walkIds()->inStoredOrder(), QStringList({"T1"}));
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

// Long lists replaced one after another (the old one freed beside the window's thread):
// each reads whole and in order, and a Test ID taken from an earlier list stays intact.
void RecordsTest::longListReplacedWhole()
{
    records::TestIdListModel model;
    const auto list = [](const QString &prefix) {
        QStringList ids;
        for (int i = 6000; i > 0; --i)
            ids.append(prefix + QString::number(i));
        return ids;
    };
    QString kept;
    for (const QString &prefix : QStringList{"A-", "B-", "C-"}) {
        model.setIds(records::IdColumn(list(prefix)));
        QCOMPARE(model.rowCount(), 6000);
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), prefix + "1");
        QCOMPARE(model.data(model.index(5999), Qt::DisplayRole).toString(), prefix + "6000");
        if (kept.isEmpty())
            kept = model.data(model.index(1), Qt::DisplayRole).toString();
    }
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    model.setIds(records::IdColumn(list("D-")));
    QCOMPARE(model.ids().size(), 6000);
    QCOMPARE(kept, QStringLiteral("A-2"));
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "test_records.moc"
