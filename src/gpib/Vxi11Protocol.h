#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace gpib::vxi11 {

// The parts of ONC RPC (RFC 5531), XDR (RFC 4506), the portmapper (RFC 1833) and the VXI-11
// core channel (VXI-11 rev. 1.0 and VXI-11.2 for GPIB gateways) that a writing controller
// needs: calls are built and replies read here, with no socket in sight.

constexpr quint32 PortmapperProgram = 100000;
constexpr quint32 PortmapperVersion = 2;
constexpr quint32 PortmapperGetPort = 3;
constexpr quint32 ProtocolTcp = 6;
constexpr quint16 PortmapperPort = 111;

constexpr quint32 CoreProgram = 0x0607AF;
constexpr quint32 CoreVersion = 1;
enum Procedure : quint32 {
    CreateLink = 10,
    DeviceWrite = 11,
    DeviceDocmd = 22,
    DestroyLink = 23,
};

// device_write and device_docmd flags.
constexpr qint32 FlagWaitLock = 0x01;
constexpr qint32 FlagEnd = 0x08;

// device_docmd commands of a GPIB gateway (VXI-11.2).
constexpr qint32 DocmdBusStatus = 0x020001;
constexpr qint32 DocmdIfc = 0x020010;
constexpr quint16 BusStatusAddress = 8; // bus status request: the gateway's own address

// Device_ErrorCode values the driver tells apart.
enum DeviceError : qint32 {
    NoError = 0,
    InvalidLink = 4,
    ParameterError = 5,
    DeviceLocked = 11,
    IoTimeout = 15,
    IoError = 17,
    InvalidAddress = 21,
};

// Writes XDR items, big-endian and padded to four bytes.
class XdrWriter
{
public:
    XdrWriter &u32(quint32 value);
    XdrWriter &i32(qint32 value) { return u32(static_cast<quint32>(value)); }
    XdrWriter &opaque(const QByteArray &data); // variable length: count, bytes, padding
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads XDR items; any read past the end leaves ok() false for good.
class XdrReader
{
public:
    explicit XdrReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    quint32 u32();
    qint32 i32() { return static_cast<qint32>(u32()); }
    QByteArray opaque(quint32 limit);
    bool ok() const { return m_ok; }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// A call message (RFC 5531 section 9) with null credentials, the body appended.
QByteArray callMessage(quint32 xid, quint32 program, quint32 version, quint32 procedure,
                       const QByteArray &body);

// The message framed as one record of the record marking standard (RFC 5531 section 11):
// a four-byte header with the last-fragment bit and the length.
QByteArray recordFrame(const QByteArray &message);

enum class ReplyStatus { Accepted, Rejected, Malformed, OtherXid };

// Reads an accepted, successful reply to xid and leaves the reader at its results.
ReplyStatus readReplyHeader(XdrReader &reader, quint32 xid);

// Bodies of the calls the driver makes.
QByteArray getPortBody(quint32 program, quint32 version);
QByteArray createLinkBody(qint32 clientId, const QString &device);
QByteArray deviceWriteBody(qint32 link, quint32 ioTimeoutMs, quint32 lockTimeoutMs, qint32 flags,
                           const QByteArray &data);
QByteArray docmdBody(qint32 link, qint32 flags, quint32 ioTimeoutMs, quint32 lockTimeoutMs,
                     qint32 command, qint32 dataSize, const QByteArray &dataIn);
QByteArray destroyLinkBody(qint32 link);

struct LinkReply
{
    qint32 error = 0;
    qint32 link = 0;
    quint32 maxRecvSize = 0;
};
struct WriteReply
{
    qint32 error = 0;
    quint32 size = 0;
};
struct DocmdReply
{
    qint32 error = 0;
    QByteArray data;
};

std::optional<quint32> readGetPort(XdrReader &reader);
std::optional<LinkReply> readCreateLink(XdrReader &reader);
std::optional<WriteReply> readDeviceWrite(XdrReader &reader);
std::optional<DocmdReply> readDocmd(XdrReader &reader);
std::optional<qint32> readDeviceError(XdrReader &reader);

// The gateway's own address from a bus address or bus status answer: two bytes in network
// order, as asked for with network_order set; nothing for any other length.
std::optional<int> addressFromDocmd(const QByteArray &data);

} // namespace gpib::vxi11
