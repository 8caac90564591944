// One station of the shared-database soak: until its time is up it looks up, edits, deletes
// and adds tests in one SQLite file through the program's own cursors, its own tests and the
// others', and writes to its journal what it read, what it asked to store and what it was
// told. Arguments: database path, worker number, seconds, journal path.
#include "SoakJournal.h"
#include "records/Cursors.h"
#include "records/StoreFactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>

using records::Field;
using records::SeekResult;
using records::StoreResult;
using records::WriteResult;

namespace {

// Journal words for store outcomes; Failed, and any value outside the enum, fall through to
// "failed".
QString resultName(StoreResult r)
{
    switch (r) {
    case StoreResult::Stored:
        return QStringLiteral("stored");
    case StoreResult::Conflict:
        return QStringLiteral("conflict");
    case StoreResult::Gone:
        return QStringLiteral("gone");
    case StoreResult::IdTaken:
        return QStringLiteral("idtaken");
    case StoreResult::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Changed is journalled as "stored", so edits from either kind of write read the same in the
// journal.
QString resultName(WriteResult r)
{
    switch (r) {
    case WriteResult::Changed:
        return QStringLiteral("stored");
    case WriteResult::Conflict:
        return QStringLiteral("conflict");
    case WriteResult::Gone:
        return QStringLiteral("gone");
    case WriteResult::Failed:
        break;
    }
    return QStringLiteral("failed");
}

class Worker
{
public:
    // The seed depends only on the worker number (worker 2 seeds 15855), so each worker makes its
    // own choices and a run repeats them while the database answers the same way.
    Worker(const QString &path, int number, QTextStream &journal)
        : m_cursor(records::makeTestStore(path)), m_lookup(records::makeTestStore(path)),
          m_number(number), m_journal(journal), m_random(quint32(number) * 7919u + 17u)
    {
        // Both cursors must open; otherwise main returns 4 before any step.
        m_ok = m_cursor.open(path) && m_lookup.open(path);
    }

    bool ok() const { return m_ok; }
    void step();

private:
    QString pickId();
    void edit(const QString &id);
    void remove(const QString &id);
    void add();
    void lookUp(const QString &id);
    void pause() { QThread::usleep(m_random.bounded(1500)); } // lets others step in
    void write(soak::Entry entry) { m_journal << soak::format(entry) << '\n'; }

    records::BoundCursor m_cursor;
    // Lookups go through this second cursor, so they never move m_cursor off the record it is
    // editing.
    records::LookupCursor m_lookup;
    int m_number;
    QTextStream &m_journal;
    QRandomGenerator m_random;
    // Increased before each token, so no two writes of one worker share a token, and the worker
    // number in the token keeps workers apart. m_added numbers this worker's own adds.
    int m_sequence = 0;
    int m_added = 0;
    bool m_ok = false;
};

QString Worker::pickId()
{
    const auto read = m_cursor.walkIds();
    const QStringList ids = read ? read->inStoredOrder() : QStringList();
    // With no IDs, and at random one step in twenty, it guesses an ID in the add pattern ("A0-0"
    // to "A3-m_added"), which may name another worker's test, a deleted one or none.
    if (ids.isEmpty() || m_random.bounded(20) == 0)
        return QStringLiteral("A%1-%2").arg(m_random.bounded(4)).arg(m_random.bounded(m_added + 1));
    // Most steps go to the first few tests in stored order, so that writes meet often.
    const int hot = int(qMin<qsizetype>(ids.size(), 6));
    // Seven picks in ten stay among the first six tests; with 40 tests, the rest spread over all
    // 40.
    const int range = m_random.bounded(10) < 7 ? hot : int(ids.size());
    return ids.at(m_random.bounded(range));
}

void Worker::step()
{
    // Dice 0-11 add (12%), 12-54 edit (43%), 55-64 delete (10%), 65-99 look up (35%).
    const int dice = int(m_random.bounded(100));
    if (dice < 12) {
        add();
        return;
    }
    const QString id = pickId();
    if (dice < 55)
        edit(id);
    else if (dice < 65)
        remove(id);
    else
        lookUp(id);
}

void Worker::edit(const QString &id)
{
    if (m_cursor.seek(id) != SeekResult::Found)
        return;
    const Field fields[] = {Field::CommandDetail0, Field::CommandDetail1, Field::Instructions};
    // Values 1 to 7 read as bits: 5 sets bits 0 and 2, so CommandDetail0 and Instructions get new
    // tokens.
    const quint32 chosen = 1 + m_random.bounded(7u); // a non-empty set of the three
    for (int i = 0; i < 3; ++i) {
        if (chosen & (1u << i))
            m_cursor.edit(fields[i], soak::token(id, m_number, ++m_sequence));
    }
    // Other workers may store over this record while it waits, which is what brings conflicts
    // about.
    pause();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read and shown are taken afresh for each attempt, so a retry after keepMine journals
        // what that attempt actually sent.
        soak::Entry e{soak::Entry::Kind::Edit, soak::monotonicNow(), 0,       {}, id,
                      m_cursor.read(),         m_cursor.shown(),     m_number};
        const StoreResult result = m_cursor.storePending();
        e.ended = soak::monotonicNow();
        e.result = resultName(result);
        write(e);
        if (result == StoreResult::Stored)
            return;
        // On the first two attempts a conflict is stored over half the time; a conflict on the
        // third attempt always ends in takeTheirs.
        if (result == StoreResult::Conflict && attempt < 2 && m_random.bounded(2)) {
            m_cursor.keepMine(); // the user answers Yes: store mine over theirs
            continue;
        }
        // Gone, IdTaken and Failed throw the edits away, so the next step starts with nothing
        // pending.
        if (result == StoreResult::Conflict)
            m_cursor.takeTheirs();
        else
            m_cursor.discardPending();
        return;
    }
}

void Worker::remove(const QString &id)
{
    if (m_cursor.seek(id) != SeekResult::Found)
        return;
    soak::Entry e{soak::Entry::Kind::Delete, 0, 0, {}, id, m_cursor.read(), {}, m_number};
    pause();
    // The read is taken before the pause, but the timing starts after it, so begun and ended cover
    // only the delete.
    e.begun = soak::monotonicNow();
    e.result = resultName(m_cursor.deleteCurrent());
    e.ended = soak::monotonicNow();
    write(e);
}

void Worker::add()
{
    // Own IDs are "A<worker>-<n>" with n counting from 1; m_added counts n even when addNew fails
    // below.
    const QString id = QStringLiteral("A%1-%2").arg(m_number).arg(++m_added);
    if (!m_cursor.addNew())
        return;
    m_cursor.edit(Field::CmdID, id);
    for (const Field f : {Field::CommandDetail0, Field::CommandDetail1, Field::Instructions})
        m_cursor.edit(f, soak::token(id, m_number, ++m_sequence));
    soak::Entry e{
        soak::Entry::Kind::Add, soak::monotonicNow(), 0, {}, id, {}, m_cursor.shown(), m_number};
    const StoreResult result = m_cursor.storePending();
    e.ended = soak::monotonicNow();
    e.result = resultName(result);
    write(e);
    // A refused add is discarded, so no new record stays pending for the next step.
    if (result != StoreResult::Stored)
        m_cursor.discardPending();
}

void Worker::lookUp(const QString &id)
{
    soak::Entry e{soak::Entry::Kind::Lookup, soak::monotonicNow(), 0, {}, id, {}, {}, m_number};
    const SeekResult result = m_lookup.seek(id);
    e.ended = soak::monotonicNow();
    // Any seek result other than Found or NotFound is journalled as "failed".
    e.result = result == SeekResult::Found      ? QStringLiteral("found")
               : result == SeekResult::NotFound ? QStringLiteral("notfound")
                                                : QStringLiteral("failed");
    write(e);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exit codes: 2 for usage, 3 when the journal cannot be opened, 4 when the database cannot be
    // opened, 5 when writing the journal failed.
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: soak_worker DATABASE NUMBER SECONDS JOURNAL\n");
        return 2;
    }
    QFile file(args[4]);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 3;
    QTextStream journal(&file);
    Worker worker(args[1], args[2].toInt(), journal);
    if (!worker.ok())
        return 4;
    // Seconds become nanoseconds on the same clock: 60 gives a deadline 60000000000 ns from now.
    const qint64 end = soak::monotonicNow() + args[3].toLongLong() * 1000000000;
    while (soak::monotonicNow() < end)
        worker.step();
    // Flushing first lets file.error report failures in lines still held by the stream.
    journal.flush();
    return file.error() == QFileDevice::NoError ? 0 : 5;
}
