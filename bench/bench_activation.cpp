// One activation of the main window (open both cursors, walk the table, fill the sorted
// list, show the first record) at 1,000, 10,000 and 100,000 tests, next to the floor: the
// Test IDs read from the same file through SQLite's own C API (sqlite3_step) and put in the
// list's order by the benchmark's own byte-key sort, in the same process.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"
#include "FloorSort.h"
#include "records/TestIdList.h"

#include <QApplication>
#include <QListView>
#include <QRandomGenerator>
#include <cmath>
#include <sqlite3.h>

namespace {

// Each time is the median of this many runs: on a shared machine one run in five or so
// meets another program's burst.
constexpr int runs = 11;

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

std::vector<std::string> floorOrder(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT CmdID FROM Commands", -1, &statement, nullptr);
    bench::FloorSort sort;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sort.add(text, size_t(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    const auto sorted = sort.sorted();
    return {sorted.begin(), sorted.end()};
}

// A write by another connection (a real change: SQLite skips writing a row rewritten as
// it was): the next activation must read the library again.
void touch(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char *error = nullptr;
    if (sqlite3_exec(db,
                     "UPDATE Commands SET CommandDetail1 = CommandDetail1 || '+' WHERE rowid = 1",
                     nullptr, nullptr, &error) != SQLITE_OK ||
        sqlite3_changes(db) != 1)
        std::fprintf(stderr, "the write failed: %s\n", error ? error : "no row 1");
    sqlite3_free(error);
    sqlite3_close(db);
}

double floorMicros(const QString &path, std::vector<std::string> *order)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const double micros = bench::medianMicros(runs, [&] { *order = floorOrder(db); });
    sqlite3_close(db);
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
        std::vector<std::string> order;
        const double floor = floorMicros(path, &order);
        const auto activate = [&] {
            f.window->OpenTestDatabase(path);
            QApplication::processEvents();
        };
        const double activation = bench::medianMicros(runs, activate, [&] { touch(path); });
        const double unchanged = bench::medianMicros(runs, activate);
        auto *model =
            static_cast<records::TestIdListModel *>(f.control<QListView>("lstTestIDs")->model());
        if (!bench::sameOrder(order, model->ids())) {
            std::fprintf(stderr, "the floor's order differs from the list's\n");
            return 1;
        }
        std::printf("%6d tests: activation %.1f ms, nothing changed %.2f ms, floor %.1f ms\n", n,
                    activation / 1000, unchanged / 1000, floor / 1000);
        if (n == 100000) {
            bench::verdict("activation / floor at 100,000 tests", activation / floor, 1.3);
            bench::verdict("activation, nothing changed / floor at 100,000 tests",
                           unchanged / floor, 0.1);
        }
        if (previous > 0) {
            const double nlogn =
                (double(n) * std::log(n)) / (double(previousN) * std::log(previousN));
            std::printf("growth %d -> %d: time x%.2f, n log n x%.2f\n", previousN, n,
                        activation / previous, nlogn);
        }
        previous = activation;
        previousN = n;

        // The list's memory: its characters (two bytes each) and what holds them.
        const long full = bench::heapInUse();
        model->clear();
        QApplication::processEvents();
        const long empty = bench::heapInUse();
        qsizetype characters = 0;
        for (const auto &row : rows)
            characters += row.CmdID.size();
        std::printf("        list memory %.1f bytes per test, of which its characters %.1f\n",
                    double(full - empty) / n, 2.0 * double(characters) / n);
        if (n == 100000)
            bench::verdict("list memory per test beyond its characters (bytes)",
                           (double(full - empty) - 2.0 * double(characters)) / n, 200);
    }
    return 0;
}
