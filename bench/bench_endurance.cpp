// A shift of loads: 20,000 Load Tests with the card flag on, through the board table to the
// simulated board 9 of a new station, which appends every call to its traffic log. Memory may
// grow only by the Actions log's entries, and no file descriptor may be left open.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"
#include "gpib/GpibBinding.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Total clicks, counting the first one, which runs before the baselines; 19,999 are measured.
constexpr int loads = 20000;

// The second field of /proc/self/statm is the resident set in pages, times the page size; for
// example 5,000 pages of 4,096 bytes give 20,480,000 bytes. 0 when the file cannot be read.
long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Entries in /proc/self/fd are links to files, sockets and pipes; QDir::System lets all of them be
// listed. Only a difference of two counts is used, so any descriptor the listing itself opens
// cancels out.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

struct Station
{
    Station()
    {
        folder.writeParams({QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("0"),
                            QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                            QStringLiteral("secret"), QStringLiteral(" 1 ")});
        folder.createDatabase({{QStringLiteral("IDN1"), QStringLiteral("*IDN?"),
                                QStringLiteral("*OPC?"), QStringLiteral("Identify")}});
        // Board 9 is the simulated one, and it appends its traffic to this log.
        folder.writeFile(QStringLiteral("GpibBoards.ini"),
                         "[Board9]\r\nDriver=simulated\r\nTraffic=GpibTraffic.log\r\n");
    }

    testing::StationFolder folder;
    testing::ScriptedPrompter prompter;
    gpib::BoardTable boards{folder.folder()};
    // Declared after boards: members are built in declaration order, and the lambda reads boards
    // through this.
    gpib::GpibBinding binding{[this](int b) { return boards.driverFor(b); }};
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Station station;
    // A fixed clock gives every log entry the same time text.
    ui::KorvaneTest window(ui::Station{station.folder.folder(), &station.prompter,
                                       [] { return QTime(14, 5, 9); }, &station.binding,
                                       &station.boards});
    window.show();
    window.activateWindow();
    // The first activation runs; interface 1 starts selected.
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    // Lets the first activation finish before the button is looked up.
    QTest::qWait(50);
    auto *load = window.findChild<QPushButton *>(QStringLiteral("cmdLoadTest"));

    load->click(); // the first load opens the driver and the traffic log
    QApplication::processEvents();
    // Baselines are taken after the first load, so opening the driver and the traffic log is not
    // counted as growth.
    const long heapBefore = bench::heapInUse();
    const long residentBefore = residentBytes();
    const int descriptorsBefore = openDescriptors();
    const int entriesBefore = window.actionsLog()->count();
    for (int i = 1; i < loads; ++i) {
        load->click();
        // Handles pending events every 500 clicks so queued work does not build up over the run.
        if (i % 500 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();

    const int entries = window.actionsLog()->count() - entriesBefore;
    const double heapMb = double(bench::heapInUse() - heapBefore) / 1e6;
    std::printf("%d loads: %d new log entries, %zu error boxes\n", loads - 1, entries,
                size_t(station.prompter.shown.size()));
    std::printf("heap grew %.1f MB (%.0f bytes per log entry), resident set %.1f MB\n", heapMb,
                heapMb * 1e6 / entries, double(residentBytes() - residentBefore) / 1e6);
    // Heap growth is charged to the log entries, up to 200 bytes each; descriptors must not grow
    // at all.
    bench::verdict("heap growth per log entry (bytes)", heapMb * 1e6 / entries, 200);
    bench::verdict("file descriptors left open by the loads",
                   double(openDescriptors() - descriptorsBefore), 0);
    if (!station.prompter.shown.isEmpty())
        std::printf("first box: %s\n", qPrintable(station.prompter.texts().constFirst()));
    // Exits with 1 if any error box was shown during the shift.
    return station.prompter.shown.isEmpty() ? 0 : 1;
}
