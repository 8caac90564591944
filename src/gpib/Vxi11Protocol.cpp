/*
 * Builds ONC RPC call messages and VXI-11 call bodies as XDR bytes, frames them as records, and
 * parses the replies, without touching any socket. XdrWriter appends big-endian words and padded
 * opaques. XdrReader consumes them with a failure flag that stays set, so each parser can read
 * every field and check ok() once at the end. A reply is read in two steps on one reader:
 * readReplyHeader checks the RPC header and leaves the reader at the results, then the read
 * function for the procedure that was called takes the results.
 */
#include "Vxi11Protocol.h"

#include <QtEndian>

namespace gpib::vxi11 {
namespace {

constexpr quint32 MessageCall = 0;
constexpr quint32 MessageReply = 1;
constexpr quint32 RpcVersion = 2;
constexpr quint32 ReplyAccepted = 0;
constexpr quint32 AcceptSuccess = 0;
constexpr quint32 AuthNone = 0;
// High bit of the record marking header; the low 31 bits carry the record's length.
constexpr quint32 LastFragment = 0x80000000u;
// A reply's data never holds more than a docmd's two bytes here; anything far larger is
// not the gateway's answer.
constexpr quint32 MaxReplyData = 64 * 1024;

} // namespace

XdrWriter &XdrWriter::u32(quint32 value)
{
    // qToBigEndian fills all four bytes, so nothing is left uninitialised before the append.
    char raw[4];
    qToBigEndian(value, raw);
    m_bytes.append(raw, 4);
    return *this;
}

XdrWriter &XdrWriter::opaque(const QByteArray &data)
{
    u32(static_cast<quint32>(data.size()));
    m_bytes.append(data);
    // Pads to a multiple of four; the outer % 4 turns a full 4 into 0. Example: 5 bytes get 3 zero
    // bytes, 8 bytes get none.
    m_bytes.append((4 - data.size() % 4) % 4, '\0');
    return *this;
}

quint32 XdrReader::u32()
{
    // Once m_ok is false every later read returns 0, even if bytes remain, so a parser may read on
    // past a failure.
    if (!m_ok || m_bytes.size() - m_at < 4) {
        m_ok = false;
        return 0;
    }
    const quint32 value = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 4;
    return value;
}

QByteArray XdrReader::opaque(quint32 limit)
{
    const quint32 length = u32();
    // Example: a length of 5 consumes 8 bytes. The sum is taken in qsizetype so adding the padding
    // to a length near 2^32 cannot wrap.
    const qsizetype padded = qsizetype(length) + (4 - length % 4) % 4;
    // A failed length read leaves length 0 with m_ok false, so it lands here too. The limit is
    // checked before any copy, so a huge declared length allocates nothing.
    if (!m_ok || length > limit || m_bytes.size() - m_at < padded) {
        m_ok = false;
        return {};
    }
    // Only the data is copied; the padding is skipped by advancing m_at over `padded`.
    const QByteArray data = m_bytes.mid(m_at, length);
    m_at += padded;
    return data;
}

QByteArray callMessage(quint32 xid, quint32 program, quint32 version, quint32 procedure,
                       const QByteArray &body)
{
    XdrWriter w;
    // Call header order: xid, message type CALL, RPC version 2, program, version, procedure.
    w.u32(xid).u32(MessageCall).u32(RpcVersion).u32(program).u32(version).u32(procedure);
    // AUTH_NONE with a zero-length body, once for the credentials and once for the verifier.
    w.u32(AuthNone).u32(0).u32(AuthNone).u32(0); // credentials, verifier
    return w.bytes() + body;
}

QByteArray recordFrame(const QByteArray &message)
{
    XdrWriter w;
    // The size is ORed under the last-fragment bit, so the message must stay below 2^31 bytes to
    // keep its length intact.
    w.u32(LastFragment | static_cast<quint32>(message.size()));
    return w.bytes() + message;
}

ReplyStatus readReplyHeader(XdrReader &reader, quint32 xid)
{
    // The xid is read first but compared only after the message type. Input that is not a reply at
    // all is therefore Malformed rather than OtherXid.
    const quint32 replyXid = reader.u32();
    if (reader.u32() != MessageReply || !reader.ok())
        return ReplyStatus::Malformed;
    if (replyXid != xid)
        return ReplyStatus::OtherXid;
    // A denied reply is Rejected; a reply cut short here is Malformed.
    if (reader.u32() != ReplyAccepted)
        return reader.ok() ? ReplyStatus::Rejected : ReplyStatus::Malformed;
    reader.u32();       // verifier flavour
    // A verifier over 400 bytes or past the end fails the reader, and the ok() check below turns
    // that into Malformed.
    reader.opaque(400); // verifier body (RFC 5531: at most 400 bytes)
    const quint32 accept = reader.u32();
    if (!reader.ok())
        return ReplyStatus::Malformed;
    // Any accept status other than success, such as an unknown program or procedure, counts as
    // Rejected.
    return accept == AcceptSuccess ? ReplyStatus::Accepted : ReplyStatus::Rejected;
}

QByteArray getPortBody(quint32 program, quint32 version)
{
    // The mapping to look up: program, version, TCP, and a port of 0, which the query does not
    // use.
    return XdrWriter().u32(program).u32(version).u32(ProtocolTcp).u32(0).bytes();
}

QByteArray createLinkBody(qint32 clientId, const QString &device)
{
    // lockDevice false, lock_timeout 0: the link never takes the device's lock.
    return XdrWriter().i32(clientId).u32(0).u32(0).opaque(device.toLatin1()).bytes();
}

QByteArray deviceWriteBody(qint32 link, quint32 ioTimeoutMs, quint32 lockTimeoutMs, qint32 flags,
                           const QByteArray &data)
{
    // device_write order: link, io_timeout, lock_timeout, flags, data.
    return XdrWriter()
        .i32(link)
        .u32(ioTimeoutMs)
        .u32(lockTimeoutMs)
        .i32(flags)
        .opaque(data)
        .bytes();
}

QByteArray docmdBody(qint32 link, qint32 flags, quint32 ioTimeoutMs, quint32 lockTimeoutMs,
                     qint32 command, qint32 dataSize, const QByteArray &dataIn)
{
    XdrWriter w;
    // Unlike device_write, docmd puts the flags before the two timeouts.
    w.i32(link).i32(flags).u32(ioTimeoutMs).u32(lockTimeoutMs).i32(command);
    w.u32(1).i32(dataSize).opaque(dataIn); // network_order true
    return w.bytes();
}

QByteArray destroyLinkBody(qint32 link)
{
    return XdrWriter().i32(link).bytes();
}

std::optional<quint32> readGetPort(XdrReader &reader)
{
    const quint32 port = reader.u32();
    return reader.ok() ? std::optional(port) : std::nullopt;
}

std::optional<LinkReply> readCreateLink(XdrReader &reader)
{
    LinkReply reply;
    reply.error = reader.i32();
    reply.link = reader.i32();
    reader.u32(); // abortPort: the abort channel is never used
    reply.maxRecvSize = reader.u32();
    // The error code is returned as the gateway sent it; only a short or cut-off reply yields
    // nullopt.
    return reader.ok() ? std::optional(reply) : std::nullopt;
}

std::optional<WriteReply> readDeviceWrite(XdrReader &reader)
{
    WriteReply reply;
    reply.error = reader.i32();
    reply.size = reader.u32();
    return reader.ok() ? std::optional(reply) : std::nullopt;
}

std::optional<DocmdReply> readDocmd(XdrReader &reader)
{
    DocmdReply reply;
    reply.error = reader.i32();
    // Data longer than MaxReplyData fails the whole reply instead of being cut short.
    reply.data = reader.opaque(MaxReplyData);
    return reader.ok() ? std::optional(reply) : std::nullopt;
}

std::optional<qint32> readDeviceError(XdrReader &reader)
{
    const qint32 error = reader.i32();
    return reader.ok() ? std::optional(error) : std::nullopt;
}

std::optional<int> addressFromDocmd(const QByteArray &data)
{
    if (data.size() != 2)
        return std::nullopt;
    // Example: the bytes 0x00 0x05 give address 5.
    return qFromBigEndian<quint16>(data.constData());
}

} // namespace gpib::vxi11
