#include "Vxi11Driver.h"

#include "BoardKeys.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace gpib {

using namespace vxi11;

namespace {

// A record far larger than any reply of the calls made here is not the gateway's answer.
constexpr qint64 MaxRecordBytes = 1 << 20;

int waitMs(const QDeadlineTimer &deadline)
{
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

quint32 milliseconds(std::chrono::milliseconds value)
{
    return static_cast<quint32>(std::clamp<qint64>(value.count(), 1, 0x7FFFFFFF));
}

// What a Device_ErrorCode means to the program (the README's table).
CallStatus fromDeviceError(qint32 error, long count = 0)
{
    CallStatus status = CallStatus::ok(count);
    switch (error) {
    case NoError:
        return status;
    case IoTimeout:
        status = CallStatus::failure(EABO, TIMO);
        break;
    case DeviceLocked:
        status = CallStatus::failure(EABO);
        break;
    case InvalidLink:
    case ParameterError:
    case InvalidAddress:
        status = CallStatus::failure(EARG);
        break;
    default: // 17 (I/O error) and everything the gateway may add
        status = CallStatus::failure(EDVR);
        break;
    }
    status.cnt = count;
    return status;
}

} // namespace

QString vxi11DeviceName(const QString &interfaceName, int address)
{
    return address < 0 ? interfaceName
                       : interfaceName + QLatin1Char(',') + QString::number(address);
}

Vxi11Driver::Vxi11Driver(Settings settings, HostLookup lookup)
    : m_settings(std::move(settings)), m_lookup(lookup ? std::move(lookup) : systemLookup()),
      m_xid(QRandomGenerator::global()->generate())
{
}

Vxi11Driver::~Vxi11Driver()
{
    // At exit the event loop may be gone: the last waits block, within CloseTimeout.
    m_paint = false;
    destroyLinks();
}

void Vxi11Driver::destroyLinks()
{
    if (!m_core || m_core->state() != QAbstractSocket::ConnectedState)
        return;
    const QDeadlineTimer deadline(CloseTimeout);
    QList<qint32> ids;
    for (const auto &entry : m_links)
        ids.append(entry.second.id);
    if (m_interface)
        ids.append(m_interface->id);
    // A failed call drops the connection, and with it every link on the gateway's side.
    for (const qint32 id : std::as_const(ids)) {
        if (!coreCall(DestroyLink, destroyLinkBody(id), deadline).reader)
            break;
    }
    drop();
}

void Vxi11Driver::drop()
{
    // The gateway destroys a connection's links when it closes; they are made anew.
    if (m_core)
        m_core->abort();
    m_core.reset();
    m_interface.reset();
    m_links.clear();
    m_ownAddress.reset();
}

CallStatus Vxi11Driver::ensureConnected()
{
    if (m_core && m_core->state() != QAbstractSocket::ConnectedState)
        drop();
    if (m_core && m_interface)
        return CallStatus::ok();
    // One deadline covers the name lookup, the portmapper, the connection and the interface's
    // link with the gateway's address.
    const QDeadlineTimer deadline(m_settings.connectTimeout);
    if (!m_core) {
        const HostAddresses found =
            resolveHost(m_settings.host, m_lookup, deadline, Waiting::Painting);
        if (found.status.failed())
            return found.status;
        const CallStatus status =
            connectToAny(found.addresses, deadline,
                         [&](const QHostAddress &address) { return openCore(address, deadline); });
        if (status.failed())
            return status;
    }
    return openInterface(deadline);
}

CallStatus Vxi11Driver::open(const QHostAddress &address, quint16 port,
                             const QDeadlineTimer &deadline, std::unique_ptr<QTcpSocket> &socket)
{
    socket = std::make_unique<QTcpSocket>();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->connectToHost(address, port);
    const bool connected = waitFor(
        *socket,
        [&] {
            return socket->state() == QAbstractSocket::ConnectedState ||
                   socket->state() == QAbstractSocket::UnconnectedState;
        },
        deadline);
    if (socket->state() == QAbstractSocket::ConnectedState)
        return CallStatus::ok();
    const bool timedOut = !connected || socket->error() == QAbstractSocket::SocketTimeoutError;
    socket.reset();
    return timedOut ? CallStatus::failure(EABO, TIMO) : CallStatus::failure(ENEB);
}

CallStatus Vxi11Driver::openCore(const QHostAddress &address, const QDeadlineTimer &deadline)
{
    // The portmapper names the core channel's port (RFC 1833, PMAPPROC_GETPORT).
    std::unique_ptr<QTcpSocket> portmapper;
    const CallStatus reached = open(address, m_settings.portmapperPort, deadline, portmapper);
    if (reached.failed())
        return reached;
    Reply reply = call(*portmapper, PortmapperProgram, PortmapperVersion, PortmapperGetPort,
                       getPortBody(CoreProgram, CoreVersion), deadline);
    portmapper->abort();
    if (!reply.reader)
        return reply.failure;
    const auto port = readGetPort(*reply.reader);
    if (!port)
        return CallStatus::failure(EDVR);
    if (*port == 0 || *port > 0xFFFF) // no VXI-11 server registered there
        return CallStatus::failure(ENEB);
    return open(address, static_cast<quint16>(*port), deadline, m_core);
}

CallStatus Vxi11Driver::openInterface(const QDeadlineTimer &deadline)
{
    Link link;
    const CallStatus created = createLink(m_settings.interfaceName, deadline, link);
    if (created.failed())
        return created;
    m_interface = link;
    return readOwnAddress(deadline);
}

CallStatus Vxi11Driver::readOwnAddress(const QDeadlineTimer &deadline)
{
    // Read with the bus status request 8 (VXI-11.2 B.5.2), never with the bus address command
    // 0x02000A: that command sets the controller's address to its data, and a gateway that
    // took empty data loosely would change its own address.
    const quint32 io = milliseconds(std::chrono::milliseconds(waitMs(deadline)));
    const QByteArray request("\0\x08", 2);
    Reply reply = coreCall(
        DeviceDocmd, docmdBody(m_interface->id, 0, io, 0, DocmdBusStatus, 2, request), deadline);
    if (!reply.reader)
        return reply.failure;
    const std::optional<DocmdReply> answer = readDocmd(*reply.reader);
    if (answer && answer->error == NoError)
        m_ownAddress = addressFromDocmd(answer->data);
    // A gateway that does not give its address has every address sent to.
    return CallStatus::ok();
}

CallStatus Vxi11Driver::createLink(const QString &device, const QDeadlineTimer &deadline,
                                   Link &link)
{
    Reply reply = coreCall(CreateLink, createLinkBody(qint32(m_xid & 0x7FFF), device), deadline);
    if (!reply.reader)
        return reply.failure;
    const auto answer = readCreateLink(*reply.reader);
    if (!answer) {
        drop();
        return CallStatus::failure(EDVR);
    }
    if (answer->error != NoError)
        return fromDeviceError(answer->error);
    // A gateway must accept at least 1024 bytes; one that says less is taken at its word.
    link = {answer->link, qMax<quint32>(1, answer->maxRecvSize)};
    return CallStatus::ok();
}

CallStatus Vxi11Driver::linkFor(int address, const QDeadlineTimer &deadline, Link &link)
{
    if (const auto found = m_links.find(address); found != m_links.end()) {
        link = found->second;
        return CallStatus::ok();
    }
    const CallStatus created =
        createLink(vxi11DeviceName(m_settings.interfaceName, address), deadline, link);
    if (!created.failed())
        m_links[address] = link;
    return created;
}

CallStatus Vxi11Driver::sendIfc(int, std::chrono::milliseconds timeout)
{
    // A link the gateway has forgotten (error 4, nothing done) is made again once at once.
    for (int attempt = 0;; ++attempt) {
        const CallStatus connected = ensureConnected();
        if (connected.failed())
            return connected;
        const CallStatus status = pulseIfc(timeout);
        if (m_interface || attempt > 0 || status.err != EARG)
            return status;
    }
}

CallStatus Vxi11Driver::pulseIfc(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout + ReplyMargin);
    const quint32 ms = milliseconds(timeout);
    // data_in holds nothing: the gateway pulses IFC itself (VXI-11.2).
    Reply reply = coreCall(
        DeviceDocmd, docmdBody(m_interface->id, FlagWaitLock, ms, ms, DocmdIfc, 0, {}), deadline);
    if (!reply.reader)
        return reply.failure;
    const auto answer = readDocmd(*reply.reader);
    if (!answer) {
        drop();
        return CallStatus::failure(EDVR);
    }
    if (answer->error == InvalidLink)
        m_interface.reset();
    return fromDeviceError(answer->error);
}

CallStatus Vxi11Driver::send(int, int address, const QByteArray &data, int eotMode,
                             std::chrono::milliseconds timeout)
{
    const CallStatus connected = ensureConnected();
    if (connected.failed())
        return connected;
    if (m_ownAddress && address == *m_ownAddress)
        return CallStatus::failure(EARG); // the gateway itself: nothing to send to
    // The program's mode 1 ends the data with a linefeed that carries END (EOI); mode 0 sends
    // no END; any other mode puts END on the last data byte.
    const QByteArray bytes = eotMode == ProgramEotNewlineWithEoi ? data + '\n' : data;
    const QDeadlineTimer deadline(timeout + ReplyMargin);
    for (int attempt = 0;; ++attempt) {
        const bool kept = m_links.count(address) > 0;
        Link link;
        const CallStatus linked = linkFor(address, deadline, link);
        if (linked.failed())
            return linked;
        const CallStatus status =
            writePieces(address, link, bytes, eotMode != 0, timeout, deadline);
        // A kept link the gateway has forgotten wrote nothing: a new one is made once at once.
        const bool forgotten = kept && m_core && m_links.count(address) == 0 && status.cnt == 0;
        if (!forgotten || attempt > 0 || status.err != EARG)
            return status;
    }
}

CallStatus Vxi11Driver::writePieces(int address, const Link &link, const QByteArray &bytes,
                                    bool end, std::chrono::milliseconds timeout,
                                    const QDeadlineTimer &deadline)
{
    // Pieces of at most maxRecvSize; END only on the last. An empty message is still one write.
    qsizetype written = 0;
    do {
        const QByteArray piece = bytes.mid(written, link.maxRecvSize);
        const bool last = written + piece.size() >= bytes.size();
        const qint32 flags = FlagWaitLock | (last && end ? FlagEnd : 0);
        const auto left = std::chrono::milliseconds(qMax<qint64>(
            1, qMin<qint64>(timeout.count(), deadline.remainingTime() - ReplyMargin.count())));
        const quint32 ms = milliseconds(left);
        Reply reply =
            coreCall(DeviceWrite, deviceWriteBody(link.id, ms, ms, flags, piece), deadline);
        if (!reply.reader)
            return {reply.failure.sta, reply.failure.err, long(written)};
        const auto answer = readDeviceWrite(*reply.reader);
        if (!answer) {
            drop();
            return {ERR, EDVR, long(written)};
        }
        written += qMin<qsizetype>(answer->size, piece.size());
        if (answer->error == InvalidLink)
            m_links.erase(address); // the gateway forgot it: a new one at the next call
        if (answer->error != NoError)
            return fromDeviceError(answer->error, long(written));
        if (answer->size == 0 && !piece.isEmpty())
            return {ERR, EDVR, long(written)}; // no progress: the gateway takes nothing
    } while (written < bytes.size());
    return CallStatus::ok(long(written));
}

CallStatus Vxi11Driver::ibonl(int, int, std::chrono::milliseconds)
{
    // Taking the board offline needs no gateway; the links stay for the next load.
    return CallStatus::ok();
}

Vxi11Driver::Reply Vxi11Driver::coreCall(quint32 procedure, const QByteArray &body,
                                         const QDeadlineTimer &deadline)
{
    if (!m_core)
        return {CallStatus::failure(EDVR), std::nullopt};
    Reply reply = call(*m_core, CoreProgram, CoreVersion, procedure, body, deadline);
    if (!reply.reader)
        drop(); // a reply still under way could later be taken for another call's
    return reply;
}

Vxi11Driver::Reply Vxi11Driver::call(QTcpSocket &socket, quint32 program, quint32 version,
                                     quint32 procedure, const QByteArray &body,
                                     const QDeadlineTimer &deadline)
{
    const quint32 xid = ++m_xid;
    const QByteArray frame = recordFrame(callMessage(xid, program, version, procedure, body));
    if (socket.write(frame) != frame.size())
        return {CallStatus::failure(EDVR), std::nullopt};
    for (;;) {
        const auto record = readRecord(socket, deadline);
        if (!record) {
            const bool lost = socket.state() != QAbstractSocket::ConnectedState;
            return {lost ? CallStatus::failure(EDVR) : CallStatus::failure(EABO, TIMO),
                    std::nullopt};
        }
        XdrReader reader(*record);
        const ReplyStatus status = readReplyHeader(reader, xid);
        if (status == ReplyStatus::Accepted)
            return {CallStatus::ok(), reader};
        if (status != ReplyStatus::OtherXid) // rejected or garbled: not a VXI-11 server
            return {CallStatus::failure(EDVR), std::nullopt};
    }
}

std::optional<QByteArray> Vxi11Driver::readRecord(QTcpSocket &socket,
                                                  const QDeadlineTimer &deadline)
{
    QByteArray record;
    for (bool last = false; !last;) {
        if (!waitFor(
                socket, [&] { return socket.bytesAvailable() >= 4; }, deadline))
            return std::nullopt;
        XdrReader header(socket.read(4));
        const quint32 mark = header.u32();
        last = (mark & 0x80000000u) != 0;
        const qint64 length = mark & 0x7FFFFFFFu;
        if (record.size() + length > MaxRecordBytes) {
            socket.abort();
            return std::nullopt;
        }
        if (!waitFor(
                socket, [&] { return socket.bytesAvailable() >= length; }, deadline))
            return std::nullopt;
        record += socket.read(length);
    }
    return record;
}

bool Vxi11Driver::waitFor(QTcpSocket &socket, const std::function<bool()> &done,
                          const QDeadlineTimer &deadline)
{
    const auto gone = [&] { return socket.state() == QAbstractSocket::UnconnectedState; };
    if (!m_paint || !QCoreApplication::instance()) {
        while (!done() && !gone() && !deadline.hasExpired()) {
            if (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(waitMs(deadline));
            else
                socket.waitForReadyRead(waitMs(deadline));
        }
        return done();
    }
    // Paints and timers go on while the gateway is awaited; clicks and keys wait.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto quit = [&loop] { loop.quit(); };
    QObject::connect(&socket, &QIODevice::readyRead, &loop, quit);
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, quit);
    while (!done() && !deadline.hasExpired() && !gone()) {
        timer.start(waitMs(deadline));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return done();
}

std::unique_ptr<GpibDriver> makeVxi11Driver(const BoardSettings &settings)
{
    Vxi11Driver::Settings s;
    s.host = settings.text(key::Host).trimmed();
    if (s.host.startsWith(QLatin1Char('[')) && s.host.endsWith(QLatin1Char(']')))
        s.host = s.host.mid(1, s.host.size() - 2);
    if (s.host.isEmpty())
        return badSetting(settings, key::Host,
                          QStringLiteral("the gateway's name, IPv4 or IPv6 address"));
    s.interfaceName = settings.text(key::Interface, s.interfaceName).trimmed();
    static const QRegularExpression deviceName(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,31}$"));
    if (!deviceName.match(s.interfaceName).hasMatch())
        return badSetting(settings, key::Interface,
                          QStringLiteral("the gateway's interface name, such as gpib0"));
    const QString connect = settings.text(key::ConnectTimeout);
    const auto timeout = parseMilliseconds(connect);
    if (!connect.isEmpty() && !timeout)
        return badSetting(settings, key::ConnectTimeout, milliseconds());
    s.connectTimeout = timeout.value_or(s.connectTimeout);
    bool ok = false;
    // Not documented: lets the tests reach a portmapper on a port of their own.
    const uint port = settings.text(key::PortmapperPort).toUInt(&ok);
    if (ok && port > 0 && port <= 0xFFFF)
        s.portmapperPort = static_cast<quint16>(port);
    return std::make_unique<Vxi11Driver>(s);
}

} // namespace gpib
