// Four real processes share one SQLite test file for a while (KORVANE_SOAK_SECONDS, 60 by
// default), each looking up, editing, deleting and adding tests through the program's
// cursors, so that their edits and deletes collide on the same records. Their journals are
// then checked against the file: every edit a process was told was stored is there unless a
// later stored edit of the same field replaced it, every value sits in the test it was
// written for, and every edit not stored was reported.
#include "SoakJournal.h"
#include "TestSupport.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using records::Field;
using records::TestRecord;
using soak::Entry;

namespace {

constexpr int Workers = 4;
constexpr int Seeds = 12;
const Field valueFields[] = {Field::CommandDetail0, Field::CommandDetail1, Field::Instructions};

struct Figures
{
    int operations = 0, lookups = 0, committed = 0, conflicts = 0, gone = 0, failed = 0;
    int lostEdits = 0;
};

// What the file holds at the end, by Test ID (IDs are never shared in the soak).
struct FileState
{
    QString integrity;
    QHash<QString, TestRecord> rows;
    QStringList duplicateIds;
};

FileState readFile(const QString &path)
{
    FileState state;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "soak-check");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec("PRAGMA integrity_check");
        q.next();
        state.integrity = q.value(0).toString();
        q.exec("SELECT CmdID, CommandDetail0, CommandDetail1, Instructions FROM Commands");
        while (q.next()) {
            const TestRecord r{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                               q.value(3).toString()};
            if (state.rows.contains(r.CmdID))
                state.duplicateIds.append(r.CmdID);
            state.rows.insert(r.CmdID, r);
        }
    }
    QSqlDatabase::removeDatabase("soak-check");
    return state;
}

class Checker
{
public:
    Checker(const QList<Entry> &entries, const FileState &file) : m_file(file)
    {
        for (const Entry &e : entries)
            take(e);
    }
    void addSeed(const TestRecord &r) { m_initial.insert(r.CmdID, r); }
    QStringList check();
    Figures figures;

private:
    void take(const Entry &e);
    void checkRecord(const QString &id, QStringList &problems);
    QString chainEnd(const QString &id, Field field, QStringList &problems);
    void checkUnstored(QStringList &problems);
    void checkLookups(QStringList &problems);

    const FileState &m_file;
    QHash<QString, TestRecord> m_initial;   // seeds and stored adds
    QHash<QString, qint64> m_addedAt;       // when a stored add had ended
    QHash<QString, QList<Entry>> m_deletes; // stored deletes by Test ID
    QHash<QString, QList<Entry>> m_edits;   // stored edits by Test ID
    QSet<QString> m_storedValues;           // every value a stored edit wrote
    QList<Entry> m_unstored;                // edits and adds told not stored
    QList<Entry> m_lookups;
    QSet<QString> m_failedAdds;
};

void Checker::take(const Entry &e)
{
    ++figures.operations;
    if (e.kind == Entry::Kind::Lookup) {
        ++figures.lookups;
        m_lookups.append(e);
        return;
    }
    const bool stored = e.result == "stored";
    figures.committed += stored;
    figures.conflicts += e.result == "conflict";
    figures.gone += e.result == "gone";
    figures.failed += e.result == "failed";
    if (e.kind == Entry::Kind::Add && stored) {
        m_initial.insert(e.id, e.shown);
        m_addedAt.insert(e.id, e.ended);
    } else if (e.kind == Entry::Kind::Add) {
        m_failedAdds.insert(e.id);
    } else if (e.kind == Entry::Kind::Delete && stored) {
        m_deletes[e.id].append(e);
    } else if (e.kind == Entry::Kind::Edit && stored) {
        m_edits[e.id].append(e);
        for (const Field f : valueFields)
            m_storedValues.insert(fieldRef(e.shown, f));
    } else if (e.kind == Entry::Kind::Edit) {
        m_unstored.append(e);
    }
}

// Stored edits of one field form one chain from the first value: each was conditional on
// the value before it. Two stored edits from one value, or one no chain reaches, is a lost
// edit.
QString Checker::chainEnd(const QString &id, Field field, QStringList &problems)
{
    QHash<QString, QString> next;
    for (const Entry &e : m_edits.value(id)) {
        const QString from = fieldRef(e.read, field), to = fieldRef(e.shown, field);
        if (from == to)
            continue;
        if (next.contains(from)) {
            ++figures.lostEdits;
            problems << QStringLiteral("%1: two stored edits from %2").arg(id, from);
        }
        next.insert(from, to);
    }
    QString value = fieldRef(m_initial.value(id), field);
    qsizetype steps = 0;
    while (next.contains(value) && steps <= next.size()) {
        value = next.value(value);
        ++steps;
    }
    if (steps != next.size()) {
        figures.lostEdits += int(next.size() - steps);
        problems
            << QStringLiteral("%1: %2 stored edits off the chain").arg(id).arg(next.size() - steps);
    }
    return value;
}

void Checker::checkRecord(const QString &id, QStringList &problems)
{
    const QList<Entry> deletes = m_deletes.value(id);
    if (deletes.size() > 1)
        problems << id + ": deleted twice";
    const bool inFile = m_file.rows.contains(id);
    if (deletes.isEmpty() != inFile)
        problems << id + (inFile ? ": deleted, still in the file" : ": gone without a delete");
    for (const Field f : valueFields) {
        const QString last = chainEnd(id, f, problems);
        const QString now = inFile              ? fieldRef(m_file.rows.value(id), f)
                            : deletes.isEmpty() ? QString()
                                                : fieldRef(deletes[0].read, f);
        if (now != last) {
            ++figures.lostEdits;
            problems << QStringLiteral("%1: holds %2, last stored %3").arg(id, now, last);
        }
    }
}

void Checker::checkUnstored(QStringList &problems)
{
    QSet<QString> inFile;
    for (const TestRecord &r : m_file.rows) {
        for (const Field f : valueFields) {
            inFile.insert(fieldRef(r, f));
            if (soak::tokenTarget(fieldRef(r, f)) != r.CmdID)
                problems << QStringLiteral("%1 holds %2, written for another test")
                                .arg(r.CmdID, fieldRef(r, f));
        }
    }
    // A value whose every write was refused is nowhere: not in the file, not read by anyone.
    for (const Entry &e : m_unstored) {
        for (const Field f : valueFields) {
            const QString v = fieldRef(e.shown, f);
            if (v != fieldRef(e.read, f) && !m_storedValues.contains(v) && inFile.contains(v))
                problems
                    << QStringLiteral("%1 told %2, yet %3 is in the file").arg(e.id, e.result, v);
        }
    }
    for (const QString &id : m_failedAdds) {
        if (m_file.rows.contains(id))
            problems << id + ": add reported failed, yet in the file";
    }
}

// A lookup sees every test stored before it began and not deleted since.
void Checker::checkLookups(QStringList &problems)
{
    for (const Entry &e : m_lookups) {
        if (!m_addedAt.contains(e.id) || e.result == "failed")
            continue;
        bool mayBeDeleted = false;
        for (const Entry &d : m_deletes.value(e.id))
            mayBeDeleted = mayBeDeleted || d.begun < e.ended;
        if (e.result == "notfound" && m_addedAt.value(e.id) < e.begun && !mayBeDeleted)
            problems << QStringLiteral("worker %1 did not find %2").arg(e.worker).arg(e.id);
    }
}

QStringList Checker::check()
{
    QStringList problems;
    for (auto it = m_initial.cbegin(); it != m_initial.cend(); ++it)
        checkRecord(it.key(), problems);
    for (const QString &id : m_file.rows.keys()) {
        if (!m_initial.contains(id))
            problems << id + ": in the file, never added";
    }
    checkUnstored(problems);
    checkLookups(problems);
    return problems;
}

QList<Entry> readJournal(const QString &path, int worker)
{
    QList<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        if (const auto e = soak::parse(QString::fromUtf8(file.readLine()).chopped(1), worker))
            entries.append(*e);
    }
    return entries;
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void fourStationsShareOneFile();
};

void SoakTest::fourStationsShareOneFile()
{
    const int seconds = qEnvironmentVariableIsSet("KORVANE_SOAK_SECONDS")
                            ? qEnvironmentVariableIntValue("KORVANE_SOAK_SECONDS")
                            : 60;
    testing::StationFolder station;
    QList<TestRecord> seeds;
    for (int i = 0; i < Seeds; ++i) {
        const QString id = QStringLiteral("S%1").arg(i);
        seeds.append({id, soak::token(id, 0, 1), soak::token(id, 0, 2), soak::token(id, 0, 3)});
    }
    station.createDatabase(seeds);
    QList<QProcess *> workers;
    for (int w = 1; w <= Workers; ++w) {
        auto *p = new QProcess(this);
        p->start(QStringLiteral(SOAK_WORKER_PATH),
                 {station.databasePath(), QString::number(w), QString::number(seconds),
                  station.path(QStringLiteral("journal%1").arg(w))});
        workers.append(p);
    }
    QList<Entry> entries;
    for (int w = 1; w <= Workers; ++w) {
        QProcess *p = workers[w - 1];
        QVERIFY(p->waitForFinished((seconds + 60) * 1000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        entries += readJournal(station.path(QStringLiteral("journal%1").arg(w)), w);
    }
    const FileState file = readFile(station.databasePath());
    QCOMPARE(file.integrity, QStringLiteral("ok"));
    QCOMPARE(file.duplicateIds, QStringList());
    Checker checker(entries, file);
    for (const TestRecord &seed : seeds)
        checker.addSeed(seed);
    const QStringList problems = checker.check();
    const Figures &f = checker.figures;
    qInfo("soak: %d processes, %d s: %d operations (%d lookups), %d writes stored, %d "
          "conflicts, %d gone, %d failed, %d lost edits, %lld tests left",
          Workers, seconds, f.operations, f.lookups, f.committed, f.conflicts, f.gone, f.failed,
          f.lostEdits, qint64(file.rows.size()));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 20).join('\n')));
    QCOMPARE(f.lostEdits, 0);
    QVERIFY(f.committed > 0);
    QVERIFY2(f.conflicts + f.gone > 0, "no two writes met: the soak tested no collision");
}

QTEST_GUILESS_MAIN(SoakTest)
#include "test_soak.moc"
