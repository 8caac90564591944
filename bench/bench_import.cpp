// korvanetest-library import and export of a large CSV (by default 200 MB, about 1.2 million
// tests), as a process, into an SQLite file and into a PostgreSQL server on the loopback
// interface (KORVANE_BENCH_PG_URI, set by scripts/bench.sh): wall time and peak memory
// (ru_maxrss of the child), next to the floors `sqlite3 .import` and `psql \copy` loading
// the same file into a library made by `korvanetest-library create`.
// Usage: bench_import [MEGABYTES]
#include "BenchUtil.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so each child inherits this process's environment.
extern char **environ;

namespace {

struct Run
{
    // True only when the child exited normally with status 0.
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
    double cpuSeconds = 0; // user and system: steadier than wall time on a busy machine
};

// Runs a program with its standard output thrown away; its own peak resident memory.
Run run(const QStringList &args)
{
    // All the byte arrays are built before any pointer into them is taken, and they outlive the
    // spawn.
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 1 (standard output) is opened on /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run result;
    // posix_spawnp searches PATH for the program, so bare names such as psql and sqlite3 work
    // alongside the tool's full path.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        // wait4 reports the child's own resource use. On Linux ru_maxrss is in kilobytes, so
        // 65,536 becomes 64 MB.
        wait4(pid, &status, 0, &usage);
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        result.peakMb = usage.ru_maxrss / 1024.0;
        result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    // Wall time is set even when the spawn fails.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!result.ok)
        std::printf("  FAILED: %s\n", qPrintable(args.join(' ')));
    return result;
}

// Tests as a station's library holds them: IDs, two SCPI lines, instructions of a few
// sentences, some with a comma, quotes or a line break (quoted fields).
qint64 writeCsv(const QString &path, qint64 bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return 0;
    out.write("CmdID,CommandDetail0,CommandDetail1,Instructions\r\n");
    qint64 count = 0;
    QByteArray row;
    while (out.size() < bytes) {
        row = "STN-" + QByteArray::number(count).rightJustified(7, '0') + ",";
        row += "SOUR:VOLT " + QByteArray::number(count % 97) + ".5;:OUTP ON,";
        row += "MEAS:CURR? (@" + QByteArray::number(101 + count % 20) + "),";
        if (count % 5 == 0)
            row += "\"Connect the \"\"A\"\" lead to terminal " + QByteArray::number(count % 9) +
                   ", then the probe.\r\nCheck the reading against the sheet before logging "
                   "it.\"";
        else
            row += "Connect the fixture and check that the reading stays within the limits "
                   "of the test sheet for station " +
                   QByteArray::number(count % 40) + ".";
        out.write(row + "\r\n");
        ++count;
    }
    return count;
}

// SHA-256 of the whole file as hex, or an empty array if the file cannot be read. Used to compare
// an export with the imported CSV.
QByteArray digest(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result().toHex() : QByteArray();
}

void report(const char *what, const Run &ours, const Run &floor)
{
    std::printf("%-44s %7.2f s %7.1f MB | floor %7.2f s %7.1f MB\n", what, ours.seconds,
                ours.peakMb, floor.seconds, floor.peakMb);
    std::printf("  processor time (user + system), s             %7.2f   | floor %7.2f "
                "(the server's own work not counted)\n",
                ours.cpuSeconds, floor.cpuSeconds);
    // Verdicts only when both runs succeeded: import time up to 1.5 times the floor's, and peak
    // memory up to 64 MB.
    if (ours.ok && floor.ok && floor.seconds > 0) {
        bench::verdict("  time / floor", ours.seconds / floor.seconds, 1.5);
        bench::verdict("  peak memory, MB", ours.peakMb, 64);
    }
}

QString serverDatabase(const QString &maintenance, const QString &name)
{
    QString uri = maintenance;
    const qsizetype path = uri.indexOf('/', uri.indexOf("//") + 2);
    const qsizetype query = uri.indexOf('?');
    return uri.left(path) + '/' + name + (query < 0 ? QString() : uri.mid(query));
}

void server(const QString &tool, const QString &csv, const QString &folder)
{
    const QString maintenance =
        QProcessEnvironment::systemEnvironment().value("KORVANE_BENCH_PG_URI");
    if (maintenance.isEmpty()) {
        std::printf("server: skipped (KORVANE_BENCH_PG_URI not set; scripts/bench.sh sets it)\n");
        return;
    }
    const QString ours = serverDatabase(maintenance, "korvane_bench_import");
    const QString floor = serverDatabase(maintenance, "korvane_bench_copy");
    // Both databases are dropped and made again, so each run loads into an empty library.
    for (const QString name : {"korvane_bench_import", "korvane_bench_copy"}) {
        run({"psql", "-q", maintenance, "-c", "DROP DATABASE IF EXISTS " + name});
        run({"psql", "-q", maintenance, "-c", "CREATE DATABASE " + name});
    }
    run({tool, "create", ours});
    run({tool, "create", floor});
    // A checkpoint before each timed load, so neither load also pays for flushing what create
    // wrote.
    run({"psql", "-q", floor, "-c", "CHECKPOINT"});
    // \copy reads the file on the client side and sends it to the server. HEADER true skips the
    // CSV's first line.
    const Run floorRun = run({"psql", "-q", floor, "-c",
                              "\\copy \"Commands\" (\"CmdID\", \"CommandDetail0\", "
                              "\"CommandDetail1\", \"Instructions\") FROM '" +
                                  csv + "' WITH (FORMAT csv, HEADER true)"});
    run({"psql", "-q", ours, "-c", "CHECKPOINT"});
    const Run import = run({tool, "import", csv, ours});
    report("import into PostgreSQL (vs psql \\copy)", import, floorRun);
    const QString exported = folder + "/server.csv";
    const Run exportRun = run({tool, "export", ours, exported});
    std::printf("export from PostgreSQL %22s %7.2f s %7.1f MB, %s\n", "", exportRun.seconds,
                exportRun.peakMb,
                digest(exported) == digest(csv) ? "byte for byte the file imported"
                                                : "DIFFERS from the file imported");
    // Both databases are removed when the run ends.
    for (const QString name : {"korvane_bench_import", "korvane_bench_copy"})
        run({"psql", "-q", maintenance, "-c", "DROP DATABASE " + name});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Size in megabytes, from the first argument or 200 by default; each megabyte is 1,000,000
    // bytes.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const QString tool = QStringLiteral(LIBRARY_TOOL_PATH);
    QTemporaryDir folder(QDir::tempPath() + "/korvane-bench-import-XXXXXX");
    const QString csv = folder.path() + "/tests.csv";
    const qint64 tests = writeCsv(csv, megabytes * 1000 * 1000);
    std::printf("CSV of %lld MB, %lld tests\n", megabytes, tests);

    const QString ours = folder.path() + "/ours.db";
    const QString floor = folder.path() + "/floor.db";
    run({tool, "create", ours});
    run({tool, "create", floor});
    // The floor imports into the Commands table that create made, and --skip 1 drops the header
    // row.
    const Run floorRun = run({"sqlite3", floor, ".import --csv --skip 1 " + csv + " Commands"});
    const Run import = run({tool, "import", csv, ours});
    report("import into SQLite (vs sqlite3 .import)", import, floorRun);
    const QString exported = folder.path() + "/sqlite.csv";
    const Run exportRun = run({tool, "export", ours, exported});
    std::printf("export from SQLite %26s %7.2f s %7.1f MB, %s\n", "", exportRun.seconds,
                exportRun.peakMb,
                digest(exported) == digest(csv) ? "byte for byte the file imported"
                                                : "DIFFERS from the file imported");
    // The CSV is kept, because the server run still reads it; the temporary folder goes when main
    // returns.
    QFile::remove(exported);
    QFile::remove(ours);
    QFile::remove(floor);
    server(tool, csv, folder.path());
    return 0;
}
