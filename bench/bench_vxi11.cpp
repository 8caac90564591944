// A whole Load Test with the card flag on through the vxi11 driver, against the VXI-11 test
// gateway on loopback, next to the floor: the same three RPC calls (device_docmd IFC and two
// device_writes on links made beforehand) made by a bare libtirpc client from rpcgen's stubs.
#include "BenchUtil.h"
#include "QuietHost.h"
#include "Vxi11Gateway.h"
#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "vxi11.h" // after Qt: the RPC headers define macros of their own

namespace {

// Both lines end in a newline. loadMicros trims it off for the request's two commands, while the
// floor writes each line as it stands, newline included.
const char *const line0 = "*IDN?\n";
const char *const line1 = "MEAS:VOLT:DC? 10,0.001\n";

// Writes the given board table as GpibBoards.ini in a temporary folder and builds the BoardTable
// and binding on it. It then times LoadTest on one request: slot 0 selected, board text 1, address
// 5, card flag on. The result is the median of 501 runs, in microseconds.
double loadMicros(const QByteArray &table)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("GpibBoards.ini"));
    file.open(QIODevice::WriteOnly);
    file.write(table);
    file.close();
    gpib::BoardTable boards(dir.path());
    // The lambda holds boards by reference. This works because boards is declared first and so is
    // destroyed after the binding.
    gpib::GpibBinding binding([&](int b) { return boards.driverFor(b); });
    QuietHost host;
    gpib::LoadRequest request;
    request.selected[0] = true;
    request.boardText[0] = "1";
    request.addressText[0] = "5";
    request.cardState = 1;
    request.testId = "T1";
    request.command0 = QString::fromLatin1(line0).trimmed();
    request.command1 = QString::fromLatin1(line1).trimmed();
    // One load before the clock starts connects and makes the links. The timed runs then match the
    // floor, which also makes its links before timing.
    boards.reload();
    gpib::LoadTest(request, binding, host); // connects and makes the links
    const double micros = bench::medianMicros(501, [&] {
        boards.reload(); // as the window does before each load
        gpib::LoadTest(request, binding, host);
    });
    // host.reports counts error reports from every load, the untimed one included. Any report
    // means some runs may have taken an error path.
    if (host.reports)
        std::printf("  (%d error reports: the numbers are not meaningful)\n", host.reports);
    return micros;
}

// Sends create_link for the named device with the other parameters zero and returns the link id
// from the reply.
Device_Link makeLink(CLIENT *client, const char *device, timeval timeout)
{
    Create_LinkParms parms{0, 0, 0, const_cast<char *>(device)};
    Create_LinkResp reply{};
    clnt_call(client, create_link, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms),
              reinterpret_cast<char *>(&parms), reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp),
              reinterpret_cast<char *>(&reply), timeout);
    return reply.lid;
}

// One device_write of text on link lid. Its length comes from strlen, so the trailing newline is
// sent and the terminating zero is not. True only when the call succeeds and the reply's error is
// 0.
bool write(CLIENT *client, Device_Link lid, const char *text, timeval timeout)
{
    Device_WriteParms parms{lid, 3000, 3000, 0x09, {u_int(strlen(text)), const_cast<char *>(text)}};
    Device_WriteResp reply{};
    return clnt_call(client, device_write, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms),
                     reinterpret_cast<char *>(&parms),
                     reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp),
                     reinterpret_cast<char *>(&reply), timeout) == RPC_SUCCESS &&
           reply.error == 0;
}

// One device_docmd on the interface link with no data in. It succeeds on the same terms as write.
bool ifc(CLIENT *client, Device_Link lid, timeval timeout)
{
    Device_DocmdParms parms{lid, 0x01, 3000, 3000, 0x020010, 1, 0, {0, nullptr}};
    Device_DocmdResp reply{};
    const bool ok =
        clnt_call(client, device_docmd, reinterpret_cast<xdrproc_t>(xdr_Device_DocmdParms),
                  reinterpret_cast<char *>(&parms),
                  reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp),
                  reinterpret_cast<char *>(&reply), timeout) == RPC_SUCCESS &&
        reply.error == 0;
    // Frees what decoding the reply allocated; each timed run calls this once.
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp),
                 reinterpret_cast<char *>(&reply));
    return ok;
}

// Opens a TCP RPC client to the gateway's core port on loopback and makes the interface and device
// links before timing. It returns -1 if no client can be made. Otherwise it returns the median of
// 501 runs of the three calls.
double floorMicros(quint16 corePort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(corePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // RPC_ANYSOCK has clnttcp_create open and connect the socket itself. The trailing zeros leave
    // the buffer sizes to the library.
    int sock = RPC_ANYSOCK;
    CLIENT *client = clnttcp_create(&address, DEVICE_CORE, DEVICE_CORE_VERSION, &sock, 0, 0);
    if (!client)
        return -1;
    const timeval timeout{3, 0};
    const Device_Link interface = makeLink(client, "gpib0", timeout);
    const Device_Link device = makeLink(client, "gpib0,5", timeout);
    // Summed over all 501 runs; each run adds 0 to 3.
    int failures = 0;
    const double micros = bench::medianMicros(501, [&] {
        failures += !ifc(client, interface, timeout);
        failures += !write(client, device, line0, timeout);
        failures += !write(client, device, line1, timeout);
    });
    if (failures)
        std::printf("  (%d failed floor calls: the numbers are not meaningful)\n", failures);
    // Also closes the socket the client opened for itself.
    clnt_destroy(client);
    return micros;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testing::Vxi11Gateway gateway;
    if (!gateway.ok()) {
        std::printf("the VXI-11 test gateway did not start\n");
        return 1;
    }
    const double load = loadMicros(gateway.table());
    const double floor = floorMicros(gateway.corePort());
    std::printf("load through vxi11 (loopback gateway):   %8.1f us\n", load);
    std::printf("floor, bare libtirpc client, three calls: %8.1f us\n", floor);
    // The verdict takes the difference in milliseconds, so a fixed cost per load is measured
    // rather than a ratio.
    bench::verdict("vxi11 load overhead over the bare client (ms)", (load - floor) / 1000, 0.5);
    return 0;
}
