// A whole Load Test with the card flag on, through the simulated board and through a
// Prologix adapter on loopback, next to the floor: the same bytes written to the same
// loopback socket by a bare client.
#include "../tests/support/FakeAdapter.h"
#include "BenchUtil.h"
#include "QuietHost.h"
#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Writes the given text as GpibBoards.ini in a fresh temporary folder and builds a board table
// over it. It then returns the median, in microseconds, of 501 Load Tests that send two commands
// to address 5 on the given board.
double loadMicros(const QByteArray &table, int board)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("GpibBoards.ini"));
    file.open(QIODevice::WriteOnly);
    file.write(table);
    file.close();
    gpib::BoardTable boards(dir.path());
    // The binding asks the table for a driver by board number each time, so a reload between runs
    // is picked up.
    gpib::GpibBinding binding([&](int b) { return boards.driverFor(b); });
    QuietHost host;
    gpib::LoadRequest request;
    request.selected[0] = true;
    request.boardText[0] = QString::number(board);
    request.addressText[0] = "5";
    // 1 is the card flag on, the case this benchmark measures.
    request.cardState = 1;
    request.testId = "T1";
    request.command0 = "*IDN?";
    request.command1 = "MEAS:VOLT:DC? 10,0.001";
    const double micros = bench::medianMicros(501, [&] {
        boards.reload(); // as the window does before each load
        gpib::LoadTest(request, binding, host);
    });
    if (host.reports)
        std::printf("  (%d error reports: the numbers are not meaningful)\n", host.reports);
    return micros;
}

// The floor: a bare client sends the same three pieces over its own connection to the adapter,
// waiting each time until the bytes have left the socket. With oneWrite the pieces go out as one
// buffer, so only one write and one wait are paid.
double floorMicros(quint16 port, bool oneWrite)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(3000);
    const QList<QByteArray> calls{"++ifc\n", "++addr 5\n*IDN?\n",
                                  "++addr 5\nMEAS:VOLT:DC? 10,0.001\n"};
    return bench::medianMicros(501, [&] {
        if (oneWrite) {
            socket.write(calls[0] + calls[1] + calls[2]);
            socket.waitForBytesWritten(3000);
            return;
        }
        for (const QByteArray &bytes : calls) {
            socket.write(bytes);
            socket.waitForBytesWritten(3000);
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testing::FakeAdapter adapter;
    adapter.startListening();
    const QByteArray port = QByteArray::number(adapter.port());

    // The simulated board needs no adapter; the Prologix table points at the fake adapter's
    // loopback port.
    const double simulated = loadMicros("[Board1]\nDriver=simulated\n", 1);
    const double prologix =
        loadMicros("[Board1]\nDriver=prologix\nPort=127.0.0.1:" + port + "\n", 1);
    const double floorThree = floorMicros(adapter.port(), false);
    const double floorOne = floorMicros(adapter.port(), true);
    std::printf("load through simulated board:     %8.1f us\n", simulated);
    std::printf("load through Prologix (loopback): %8.1f us\n", prologix);
    std::printf("floor, bare client, three writes: %8.1f us\n", floorThree);
    std::printf("floor, bare client, one write:    %8.1f us\n", floorOne);
    // Each overhead must stay within 1 ms. Against the one-write floor that includes the cost of
    // splitting the load into separate writes.
    bench::verdict("Prologix load overhead over three-write floor (ms)",
                   (prologix - floorThree) / 1000, 1.0);
    bench::verdict("Prologix load overhead over one-write floor (ms)", (prologix - floorOne) / 1000,
                   1.0);
    // Stop the adapter and block until it has finished before the process exits.
    adapter.quit();
    adapter.wait();
    return 0;
}
