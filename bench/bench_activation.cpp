// One activation of the main window (open both cursors, walk the table, fill the sorted
// list, show the first record) at 1,000, 10,000 and 100,000 tests, next to the floor: a bare
// SELECT CmdID on the same file and one sort of the IDs in the same process.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"
#include "records/TestIdList.h"

#include <QApplication>
#include <QListView>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cmath>

namespace {

QList<records::TestRecord> makeTests(int n)
{
    QList<records::TestRecord> rows;
    rows.reserve(n);
    QRandomGenerator random(42);
    for (int i = 0; i < n; ++i)
        rows.append({QStringLiteral("VOLT-%1-t%2").arg(random.bounded(1000)).arg(i), "*IDN?",
                     "MEAS:VOLT?", "Connect the probe."});
    return rows;
}

double floorMicros(const QString &path)
{
    double micros = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "floor");
        db.setDatabaseName(path);
        db.open();
        const QCollator collator = records::testIdCollator();
        micros = bench::medianMicros(5, [&] {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.exec("SELECT CmdID FROM Commands");
            QStringList ids;
            while (q.next())
                ids.append(q.value(0).toString());
            records::sortTestIds(ids, collator);
        });
        db.close();
    }
    QSqlDatabase::removeDatabase("floor");
    return micros;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    double previous = 0;
    int previousN = 0;
    for (const int n : {1000, 10000, 100000}) {
        const auto rows = makeTests(n);
        testing::MainWindowFixture f(rows);
        f.show();
        const QString path = f.station.databasePath();
        const double floor = floorMicros(path);
        const double activation = bench::medianMicros(5, [&] {
            f.window->OpenTestDatabase(path);
            QApplication::processEvents();
        });
        std::printf("%6d tests: activation %.1f ms, floor %.1f ms\n", n, activation / 1000,
                    floor / 1000);
        if (n == 100000)
            bench::verdict("activation / floor at 100,000 tests", activation / floor, 3.0);
        if (previous > 0) {
            const double nlogn =
                (double(n) * std::log(n)) / (double(previousN) * std::log(previousN));
            std::printf("growth %d -> %d: time x%.2f, n log n x%.2f\n", previousN, n,
                        activation / previous, nlogn);
        }
        previous = activation;
        previousN = n;

        // The list's own memory, on top of the strings it holds.
        auto *model =
            static_cast<records::TestIdListModel *>(f.control<QListView>("lstTestIDs")->model());
        const long full = bench::heapInUse();
        model->clear();
        QApplication::processEvents();
        const long empty = bench::heapInUse();
        // What the strings alone take: a deep copy of them, less the copy's own slots.
        long strings = 0;
        {
            std::vector<QString> copy;
            copy.reserve(rows.size());
            const long before = bench::heapInUse();
            for (const auto &row : rows)
                copy.emplace_back(row.CmdID.constData(), row.CmdID.size());
            strings = bench::heapInUse() - before - long(rows.size() * sizeof(QString));
        }
        std::printf("        list memory %.1f bytes per test, of which its string %.1f\n",
                    double(full - empty) / n, double(strings) / n);
        if (n == 100000)
            bench::verdict("list memory per test beyond its string (bytes)",
                           double(full - empty - strings) / n, 200);
    }
    return 0;
}
