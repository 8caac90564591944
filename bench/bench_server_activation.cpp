// One activation of the main window on a test library held by a PostgreSQL server on the
// loopback interface, at 10,000 and 100,000 tests, next to the floor: the Test IDs read
// through libpq in the same process and put in the list's order by the benchmark's own
// byte-key sort.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"
#include "FloorSort.h"
#include "records/StoreFactory.h"
#include "records/TestIdList.h"

#include <QApplication>
#include <QListView>
#include <QRandomGenerator>
#include <libpq-fe.h>

namespace {

// Each time is the median of this many runs: on a shared machine one run in five or so
// meets another program's burst.
constexpr int runs = 11;

// A database of its own on the server, emptied and refilled for each size.
bool fillLibrary(PGconn *admin, const QString &uri, int n)
{
    PQclear(PQexec(admin, "DROP DATABASE IF EXISTS korvane_bench WITH (FORCE)"));
    PQclear(PQexec(admin, "CREATE DATABASE korvane_bench"));
    QString error;
    if (!records::createLibrary(uri, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    // Plain multi-row INSERTs: the store's batch takes one lock per Test ID, which the
    // server's lock table cannot hold for 100,000 rows in one transaction.
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    QRandomGenerator random(42);
    bool ok = PQstatus(conn) == CONNECTION_OK;
    for (int first = 0; ok && first < n; first += 1000) {
        QByteArray sql = "INSERT INTO \"Commands\" (\"CmdID\", \"CommandDetail0\", "
                         "\"CommandDetail1\", \"Instructions\") VALUES ";
        for (int i = first; i < std::min(n, first + 1000); ++i)
            sql += QStringLiteral("%1('VOLT-%2-t%3', '*IDN?', 'MEAS:VOLT?', 'Connect the probe.')")
                       .arg(i == first ? "" : ",")
                       .arg(random.bounded(1000))
                       .arg(i)
                       .toUtf8();
        PGresult *result = PQexec(conn, sql.constData());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok)
            std::fprintf(stderr, "%s", PQerrorMessage(conn));
        PQclear(result);
    }
    PQfinish(conn);
    return ok;
}

std::vector<std::string> floorOrder(PGconn *conn)
{
    PGresult *result = PQexec(conn, "SELECT \"CmdID\" FROM \"Commands\"");
    const int rows = PQntuples(result);
    bench::FloorSort sort;
    sort.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        sort.add(PQgetvalue(result, i, 0), size_t(PQgetlength(result, i, 0)));
    PQclear(result);
    const auto sorted = sort.sorted();
    return {sorted.begin(), sorted.end()};
}

double floorMicros(const QByteArray &uri, std::vector<std::string> *order)
{
    PGconn *conn = PQconnectdb(uri.constData());
    const double micros = bench::medianMicros(runs, [&] { *order = floorOrder(conn); });
    PQfinish(conn);
    return micros;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString server = qEnvironmentVariable("KORVANE_BENCH_PG_URI");
    if (server.isEmpty()) {
        std::printf("KORVANE_BENCH_PG_URI is not set (scripts/bench.sh starts a server): "
                    "skipped\n");
        return 0;
    }
    PGconn *admin = PQconnectdb(server.toUtf8().constData());
    if (PQstatus(admin) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(admin));
        return 1;
    }
    QString uri = server;
    uri.replace(QStringLiteral("/postgres"), QStringLiteral("/korvane_bench"));
    for (const int n : {10000, 100000}) {
        if (!fillLibrary(admin, uri, n))
            return 1;
        testing::MainWindowFixture f;
        f.station.writeFile("CommandsPos.ini", uri.toUtf8() + "\r\n");
        f.show();
        std::vector<std::string> order;
        const double floor = floorMicros(uri.toUtf8(), &order);
        const auto activate = [&] {
            f.window->OpenTestDatabase(uri);
            QApplication::processEvents();
        };
        // A write by another session first: the next activation must read the library again.
        PGconn *other = PQconnectdb(uri.toUtf8().constData());
        const double activation = bench::medianMicros(runs, activate, [&] {
            PQclear(PQexec(other, "UPDATE \"Commands\" SET \"CommandDetail1\" = "
                                  "\"CommandDetail1\" WHERE \"RowID\" = 1"));
        });
        PQfinish(other);
        const double unchanged = bench::medianMicros(runs, activate);
        const auto *model =
            static_cast<records::TestIdListModel *>(f.control<QListView>("lstTestIDs")->model());
        if (!bench::sameOrder(order, model->ids())) {
            std::fprintf(stderr, "the floor's order differs from the list's\n");
            return 1;
        }
        std::printf("%6d tests on the server: activation %.1f ms, nothing changed %.2f ms, "
                    "floor %.1f ms\n",
                    n, activation / 1000, unchanged / 1000, floor / 1000);
        bench::verdict(n == 10000 ? "server activation / floor at 10,000 tests"
                                  : "server activation / floor at 100,000 tests",
                       activation / floor, 1.3);
        if (n == 100000)
            bench::verdict("server activation, nothing changed / floor at 100,000 tests",
                           unchanged / floor, 0.2);
    }
    PQclear(PQexec(admin, "DROP DATABASE IF EXISTS korvane_bench WITH (FORCE)"));
    PQfinish(admin);
    return 0;
}
