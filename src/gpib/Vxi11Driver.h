#pragma once

#include "DriverFactory.h"
#include "HostLookup.h"
#include "Vxi11Protocol.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <map>
#include <memory>
#include <optional>

namespace gpib {

// A LAN/GPIB gateway (Keysight E5810, NI GPIB-ENET/1000, ICS 8065, ...) reached over the
// VXI-11 core channel.
//
// The RPC layer is our own small XDR and record-marking client over QTcpSocket rather than
// libtirpc: clnt_create looks the name up and connects with no deadline, pmap_getport has
// fixed time-outs of its own, and clnt_call writes to a blocking socket without any bound
// and freezes the window while it waits. Here every wait has its deadline and runs in a
// local event loop that keeps repainting (user input waits, so no second load can start).
//
// Nothing connects until a call needs the bus: the offline request never does. The
// connection and the links (one for the interface, one per primary address) are kept across
// loads; a connection lost is reported once and built again at the next call.
class Vxi11Driver : public GpibDriver
{
public:
    struct Settings
    {
        QString host;
        QString interfaceName = QStringLiteral("gpib0");
        std::chrono::milliseconds connectTimeout = DefaultTimeout;
        quint16 portmapperPort = vxi11::PortmapperPort;
    };

    // How much longer than io_timeout a reply is awaited: the gateway answers error 15 at
    // io_timeout, and its answer needs time to cross the network.
    static constexpr std::chrono::milliseconds ReplyMargin{500};
    // How long the links' destruction may hold up the program's exit.
    static constexpr std::chrono::milliseconds CloseTimeout{500};

    explicit Vxi11Driver(Settings settings, HostLookup lookup = {});
    ~Vxi11Driver() override;

    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return QStringLiteral("vxi11"); }

    // The gateway's own GPIB address, once read.
    std::optional<int> gatewayAddress() const { return m_ownAddress; }

private:
    struct Link
    {
        qint32 id = 0;
        quint32 maxRecvSize = 0;
    };
    struct Reply
    {
        CallStatus failure; // set when no reply could be read
        std::optional<vxi11::XdrReader> reader;
    };

    CallStatus ensureConnected();
    CallStatus open(const QHostAddress &address, quint16 port, const QDeadlineTimer &deadline,
                    std::unique_ptr<QTcpSocket> &socket);
    CallStatus openCore(const QHostAddress &address, const QDeadlineTimer &deadline);
    CallStatus openInterface(const QDeadlineTimer &deadline);
    CallStatus readOwnAddress(const QDeadlineTimer &deadline);
    CallStatus pulseIfc(std::chrono::milliseconds timeout);
    CallStatus createLink(const QString &device, const QDeadlineTimer &deadline, Link &link);
    CallStatus linkFor(int address, const QDeadlineTimer &deadline, Link &link);
    CallStatus writePieces(int address, const Link &link, const QByteArray &bytes, bool end,
                           std::chrono::milliseconds timeout, const QDeadlineTimer &deadline);
    Reply call(QTcpSocket &socket, quint32 program, quint32 version, quint32 procedure,
               const QByteArray &body, const QDeadlineTimer &deadline);
    Reply coreCall(quint32 procedure, const QByteArray &body, const QDeadlineTimer &deadline);
    std::optional<QByteArray> readRecord(QTcpSocket &socket, const QDeadlineTimer &deadline);
    bool waitFor(QTcpSocket &socket, const std::function<bool()> &done,
                 const QDeadlineTimer &deadline);
    void destroyLinks();
    void drop();

    Settings m_settings;
    HostLookup m_lookup;
    std::unique_ptr<QTcpSocket> m_core;
    std::optional<Link> m_interface;
    std::map<int, Link> m_links; // by primary address
    std::optional<int> m_ownAddress;
    quint32 m_xid = 0;
    bool m_paint = true; // waits run an event loop; off while closing at exit
};

// Host= (name, IPv4, IPv6 with or without brackets), Interface= (gpib0), ConnectTimeout=.
std::unique_ptr<GpibDriver> makeVxi11Driver(const BoardSettings &settings);

// The device name of a link: "gpib0" for the interface, "gpib0,5" for primary address 5.
QString vxi11DeviceName(const QString &interfaceName, int address = -1);

} // namespace gpib
