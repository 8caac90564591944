// Load Test through an AR488 at a real bus speed: the firmware model behind a real
// pseudo-terminal, an instrument that takes 60 us per byte. The floor is the bus time of the
// bytes themselves (both command lines and their linefeeds at 60 us each), which no driver
// can beat; what the driver adds on top is its waiting for each line to reach the bus.
#include "../tests/support/FakeAdapter.h"
#include "BenchUtil.h"
#include "QuietHost.h"
#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"
#include "gpib/PrologixDriver.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

using namespace std::chrono_literals;

QString commandLine(int length)
{
    QString text = QStringLiteral("SOUR:VOLT:LEV ");
    while (text.size() < length)
        text += QStringLiteral("1.2345,");
    return text.left(length);
}

// The median time of one load at 60 us per byte, and how many bytes went over the serial line
// for it.
struct Measured
{
    double micros = 0;
    qsizetype lineBytes = 0;
};

Measured measure(int linkBaud, const gpib::LoadRequest &request)
{
    testing::FakeSerialAdapter adapter(testing::BootModel{testing::BootModel::Kind::Deaf, 0ms, {}},
                                       60us);
    adapter.setLinkBaud(linkBaud);
    gpib::PrologixDriver driver(*gpib::PrologixPort::parse(adapter.deviceName(), "115200"), 3000ms,
                                {}, 0ms);
    QTemporaryDir dir;
    gpib::BoardTable boards(dir.path());
    boards.setOverride(1, &driver);
    gpib::GpibBinding binding([&](int b) { return boards.driverFor(b); });
    QuietHost host;
    gpib::LoadTest(request, binding, host); // connects once, outside the measurement
    const qsizetype before = adapter.received().size();
    constexpr int runs = 201;
    Measured m;
    m.micros = bench::medianMicros(runs, [&] { gpib::LoadTest(request, binding, host); });
    m.lineBytes = (adapter.received().size() - before) / runs;
    if (host.reports || adapter.overflows())
        std::printf("  (%d reports, %d bytes lost: the numbers are not meaningful)\n", host.reports,
                    adapter.overflows());
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    gpib::LoadRequest request;
    request.selected[0] = true;
    request.boardText[0] = "1";
    request.addressText[0] = "5";
    request.cardState = 1;
    request.command0 = commandLine(69);
    request.command1 = commandLine(79);
    const qsizetype bytes = request.command0.size() + 1 + request.command1.size() + 1;
    const double busFloor = double(bytes) * 60.0;

    // A board with its own USB port: the serial line costs nothing, the floor is the bus.
    const Measured usb = measure(0, request);
    std::printf("load, AR488 with native USB, 60 us/byte (69 + 79 bytes): %8.1f us\n", usb.micros);
    std::printf("floor, bus time of the %lld bytes:                        %8.1f us\n",
                static_cast<long long>(bytes), busFloor);
    bench::verdict("AR488 (native USB) overhead over the bus time (%)",
                   (usb.micros - busFloor) / busFloor * 100, 10.0);
    // The firmware's own share, which no driver changes: it addresses the instrument before
    // each line and unaddresses it after (five command bytes) and holds IFC for 150 us.
    const double firmwareFloor = busFloor + 2 * 5 * 60.0 + 150.0;
    std::printf("  of which the firmware's addressing and IFC:             %8.1f us\n",
                firmwareFloor - busFloor);
    bench::verdict("  driver's own share over the firmware's bus work (%)",
                   (usb.micros - firmwareFloor) / busFloor * 100, 10.0);

    // An Uno or Mega: every byte also crosses the 115200-baud line to the controller, which
    // reads a whole line before it drives the bus; that line time is part of the floor.
    const Measured uno = measure(115200, request);
    const double lineFloor = double(uno.lineBytes) * 10 * 1e6 / 115200;
    std::printf("load, AR488 on an Uno (115200 baud), 60 us/byte:           %8.1f us\n",
                uno.micros);
    std::printf("floor, bus time + %lld bytes on the serial line:            %8.1f us\n",
                static_cast<long long>(uno.lineBytes), busFloor + lineFloor);
    bench::verdict("AR488 (Uno) overhead over bus + serial line time (%)",
                   (uno.micros - busFloor - lineFloor) / (busFloor + lineFloor) * 100, 10.0);
    return 0;
}
