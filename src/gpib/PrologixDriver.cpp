#include "PrologixDriver.h"

#include "BoardKeys.h"
#include "settings/BoundedFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTcpSocket>

#include <grp.h>
#include <sys/stat.h>

namespace gpib {
namespace {

// How long one ++ver waits for its answer before it is sent again. An AR488 on an Uno, Nano
// or Mega resets when its port opens and ignores input while its bootloader runs (about a
// second), so the first few may be lost.
constexpr std::chrono::milliseconds greetingInterval{250};

// Far above the longest answer either firmware gives (a version string of some 50 bytes).
constexpr qint64 maxAnswerBytes = 64 * 1024;

int waitMs(const QDeadlineTimer &deadline)
{
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

// Why a port could not be opened, with what the user can do about it.
QString serialOpenReason(const QString &path, QSerialPort::SerialPortError error,
                         const QString &message)
{
    if (error == QSerialPort::PermissionError) {
        struct stat info
        {
        };
        const group *owner =
            stat(QFile::encodeName(path).constData(), &info) == 0 ? getgrgid(info.st_gid) : nullptr;
        const QString name =
            owner ? QString::fromLocal8Bit(owner->gr_name) : QStringLiteral("dialout");
        return QStringLiteral("the serial port %1 may not be opened by this user (%2). It belongs "
                              "to group %3: add the user to it (sudo usermod -aG %3 <user>) and "
                              "log in again. If it is open elsewhere (ModemManager, brltty, "
                              "another program), that program must let it go.")
            .arg(path, message, name);
    }
    if (error == QSerialPort::DeviceNotFoundError)
        return QStringLiteral("there is no serial port %1 (%2): is the adapter plugged in, and "
                              "does Port= name it?")
            .arg(path, message);
    return QStringLiteral("the serial port %1 cannot be opened: %2").arg(path, message);
}

} // namespace

PrologixDriver::PrologixDriver(PrologixPort port, std::chrono::milliseconds connectTimeout,
                               HostLookup lookup, std::chrono::milliseconds bootSilence)
    : m_port(std::move(port)), m_connectTimeout(connectTimeout),
      m_lookup(lookup ? std::move(lookup) : systemLookup()), m_bootSilence(bootSilence)
{
}

QString PrologixDriver::where() const
{
    return m_port.serial ? m_port.device
                         : QStringLiteral("%1 port %2").arg(m_port.host).arg(m_port.port);
}

PrologixDriver::~PrologixDriver() = default;

CallStatus PrologixDriver::prepare()
{
    if (connectionLost())
        drop();
    if (m_ready)
        return CallStatus::ok();
    // One deadline covers the name lookup, the connection and the adapter's first answer;
    // the bootloader's time after a port opens comes on top of it.
    QDeadlineTimer deadline(m_connectTimeout);
    if (!m_device) {
        const CallStatus opened = openDevice(deadline);
        if (opened.failed())
            return opened;
    }
    if (m_justOpened) {
        keepSilent();
        deadline = QDeadlineTimer(m_connectTimeout);
    }
    return greet(deadline);
}

void PrologixDriver::keepSilent()
{
    // Anything a bootloader or the reset sends meanwhile is read and dropped.
    const QDeadlineTimer silence(m_bootSilence);
    while (m_device && !silence.hasExpired()) {
        if (m_device->waitForReadyRead(waitMs(silence)))
            m_device->readAll();
        else if (connectionLost())
            break;
    }
    m_justOpened = false;
}

void PrologixDriver::discardInput()
{
    // A late answer to an earlier question must not be taken for the answer to the next.
    while (m_device && m_device->waitForReadyRead(0)) {
        if (m_device->bytesAvailable() > maxAnswerBytes)
            break;
    }
    if (m_device)
        m_device->readAll();
}

bool PrologixDriver::connectionLost() const
{
    if (!m_device)
        return false;
    if (auto *socket = qobject_cast<QTcpSocket *>(m_device.get()))
        return socket->state() != QAbstractSocket::ConnectedState;
    // An unplugged USB adapter leaves a port that reports a resource error.
    const auto *serial = qobject_cast<QSerialPort *>(m_device.get());
    return !m_device->isOpen() || (serial && serial->error() == QSerialPort::ResourceError);
}

CallStatus PrologixDriver::openDevice(const QDeadlineTimer &deadline)
{
    return m_port.serial ? openSerial() : openSocket(deadline);
}

CallStatus PrologixDriver::openSerial()
{
    // A serial port is a character device; anything else at the path (a file, a FIFO, a
    // link to one) is never opened.
    // QSerialPort's own rule on Unix: a bare name lives in /dev.
    const QString path = m_port.device.startsWith(QLatin1Char('/'))
                             ? m_port.device
                             : QStringLiteral("/dev/") + m_port.device;
    struct stat info
    {
    };
    if (stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISCHR(info.st_mode)) {
        m_reason = QStringLiteral("Port=%1 names no serial port: %2 is not a character device.")
                       .arg(m_port.device, path);
        return CallStatus::failure(ENEB);
    }
    auto serial = std::make_unique<QSerialPort>(m_port.device);
    serial->setBaudRate(m_port.baud);
    if (!serial->open(QIODevice::ReadWrite)) {
        m_reason = serialOpenReason(path, serial->error(), serial->errorString());
        return CallStatus::failure(ENEB);
    }
    m_device = std::move(serial);
    m_justOpened = true;
    return CallStatus::ok();
}

CallStatus PrologixDriver::openSocket(const QDeadlineTimer &deadline)
{
    // A name is looked up here with the deadline: QTcpSocket's blocking connect would look
    // it up without any time-out. A plain wait, with no event loop: nothing else of the
    // program runs inside the call.
    const HostAddresses found = resolveHost(m_port.host, m_lookup, deadline, Waiting::Plain);
    if (found.status.failed()) {
        m_reason = found.error.isEmpty()
                       ? QStringLiteral("the name %1 was not looked up within %2 ms")
                             .arg(m_port.host)
                             .arg(m_connectTimeout.count())
                       : QStringLiteral("the adapter's name %1 is not known: %2")
                             .arg(m_port.host, found.error);
        return found.status;
    }
    return connectToAny(found.addresses, deadline, [&](const QHostAddress &address) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address, m_port.port);
        if (socket->waitForConnected(waitMs(deadline))) {
            m_device = std::move(socket);
            return CallStatus::ok();
        }
        m_reason = QStringLiteral("no connection to the adapter at %1: %2")
                       .arg(where(), socket->errorString());
        return socket->error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired()
                   ? CallStatus::failure(EABO, TIMO)
                   : CallStatus::failure(ENEB);
    });
}

CallStatus PrologixDriver::greet(const QDeadlineTimer &deadline)
{
    discardInput();
    std::optional<QByteArray> version;
    while (!version && !deadline.hasExpired()) {
        const CallStatus asked = write("++ver\n", deadline);
        if (asked.failed())
            return asked;
        QDeadlineTimer step(greetingInterval);
        if (step.deadline() > deadline.deadline())
            step = deadline;
        version = readLine(step);
        if (!m_device)
            return CallStatus::failure(EDVR);
    }
    if (!version) {
        m_reason = QStringLiteral("the adapter at %1 did not answer ++ver within %2 ms: is it "
                                  "powered, does Port= name it, and is no other program "
                                  "(ModemManager, brltty) using the port?")
                       .arg(where())
                       .arg(m_connectTimeout.count());
        // A network adapter is connected to afresh next time; a serial port stays open, as
        // opening it again would reset the board.
        if (!m_port.serial)
            drop();
        return CallStatus::failure(EABO, TIMO);
    }
    m_version = *version;
    m_kind = adapterKindFromVersion(*version);
    // A Prologix with ++savecfg on writes its EEPROM at every change of mode, addr, auto, eoi
    // or eos; an AR488 saves once for ++savecfg with any argument, so it is never sent there.
    QByteArray setup = m_kind == AdapterKind::Prologix ? "++savecfg 0\n" : "";
    setup += "++mode 1\n++auto 0\n++eoi 1\n++eos 3\n";
    const CallStatus configured = write(setup, deadline);
    if (configured.failed())
        return configured;
    if (m_kind == AdapterKind::Ar488)
        readHandshakeTimeout(deadline);
    m_address = -1;
    m_eoi = 1;
    m_busy = false;
    m_ready = true;
    m_reason.clear();
    return CallStatus::ok();
}

void PrologixDriver::readHandshakeTimeout(const QDeadlineTimer &deadline)
{
    if (write("++read_tmo_ms\n", deadline).failed())
        return;
    while (m_device) {
        const auto line = readLine(deadline);
        if (!line)
            return;
        bool ok = false;
        const int ms = line->toInt(&ok);
        if (ok && ms > 0) {
            m_handshakeTimeout = std::chrono::milliseconds(ms);
            return;
        }
    }
}

std::optional<QByteArray> PrologixDriver::readLine(const QDeadlineTimer &deadline)
{
    while (!m_device->canReadLine()) {
        // An adapter's answers are short lines; a peer that streams past this without a line
        // end is not an adapter (a wrong port or service), and is not buffered until the
        // time-out. Its connection is dropped.
        if (m_device->bytesAvailable() > maxAnswerBytes) {
            drop();
            return std::nullopt;
        }
        if (deadline.hasExpired() || !m_device->waitForReadyRead(waitMs(deadline)))
            break;
    }
    if (!m_device->canReadLine())
        return std::nullopt;
    return m_device->readLine().trimmed();
}

CallStatus PrologixDriver::write(const QByteArray &bytes, const QDeadlineTimer &deadline)
{
    if (!m_device)
        return CallStatus::failure(ENEB);
    if (m_device->write(bytes) != bytes.size()) {
        drop();
        return CallStatus::failure(EDVR);
    }
    while (m_device->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !m_device->waitForBytesWritten(waitMs(deadline))) {
            if (m_device->bytesToWrite() == 0)
                break;
            const bool timedOut = deadline.hasExpired();
            if (auto *serial = qobject_cast<QSerialPort *>(m_device.get()); serial && timedOut) {
                serial->clear(QSerialPort::Output); // keep the port: reopening resets an AR488
                m_busy = true; // which of the queries went out is unknown
            } else {
                drop();
            }
            return timedOut ? CallStatus::failure(EABO, TIMO) : CallStatus::failure(EDVR);
        }
    }
    return CallStatus::ok(bytes.size());
}

// A connection cut while an answer was awaited is a device error, not a time-out: it ends at
// once, and the next call connects again. A serial line hung up (adapter unplugged) ends the
// wait early without any error of its own.
CallStatus PrologixDriver::noAnswer(const QDeadlineTimer &deadline)
{
    constexpr qint64 earlyMs = 50;
    if (!connectionLost() && deadline.remainingTime() < earlyMs)
        return CallStatus::failure(EABO, TIMO);
    drop();
    return CallStatus::failure(EDVR);
}

void PrologixDriver::drop()
{
    // A connection that failed is rebuilt at the next call.
    m_device.reset();
    m_ready = false;
}

// Sends the bytes and reads until the line that answers them: the adapter is idle then.
CallStatus PrologixDriver::writeAndAwait(const QByteArray &bytes, const QDeadlineTimer &deadline,
                                         const std::function<bool(const QByteArray &)> &answer)
{
    const CallStatus sent = write(bytes, deadline);
    if (sent.failed())
        return sent;
    while (m_device) {
        const auto line = readLine(deadline);
        if (!line)
            break;
        if (answer(*line)) {
            m_busy = false;
            return CallStatus::ok();
        }
    }
    m_busy = true; // whatever the adapter still does, the next call waits for it first
    return noAnswer(deadline);
}

CallStatus PrologixDriver::writeAndSync(const QByteArray &bytes, const QDeadlineTimer &deadline)
{
    discardInput();
    return writeAndAwait(bytes + "++addr\n", deadline, [](const QByteArray &line) {
        return primaryAddressFromReply(line).has_value();
    });
}

// After a call that ended early, answers to its queries may still come, and an address is
// all they say: one of them would pass for the answer to the next query, which then sends
// its line into a receive buffer the adapter is not reading. The adapter answers in order,
// so its version line, which no other answer resembles, comes after every one still owed.
CallStatus PrologixDriver::syncIfBusy(const QDeadlineTimer &deadline)
{
    if (!m_busy)
        return CallStatus::ok();
    return writeAndAwait("++ver\n", deadline,
                         [this](const QByteArray &line) { return line == m_version; });
}

CallStatus PrologixDriver::sendIfc(int, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const CallStatus idle = syncIfBusy(deadline);
    if (idle.failed())
        return idle;
    const CallStatus status = writeAndSync("++ifc\n", deadline);
    return status.failed() ? status : CallStatus::ok();
}

CallStatus PrologixDriver::selectAddress(int address, const QDeadlineTimer &deadline)
{
    if (address == m_address)
        return CallStatus::ok();
    // The query after the setting tells whether the adapter took it: an AR488 answers
    // "Invalid parameter" to its own address and keeps the previous one.
    discardInput();
    const CallStatus sent = write("++addr " + QByteArray::number(address) + "\n++addr\n", deadline);
    if (sent.failed())
        return sent;
    for (;;) {
        const auto line = readLine(deadline);
        if (!line) {
            m_busy = true;
            return noAnswer(deadline);
        }
        if (const auto reported = primaryAddressFromReply(*line)) {
            m_address = *reported;
            return *reported == address ? CallStatus::ok() : CallStatus::failure(EARG);
        }
    }
}

CallStatus PrologixDriver::send(int, int address, const QByteArray &data, int eotMode,
                                std::chrono::milliseconds timeout)
{
    if (address == AdapterOwnAddress)
        return CallStatus::failure(EARG);
    const QDeadlineTimer deadline(timeout);
    const CallStatus idle = syncIfBusy(deadline);
    if (idle.failed())
        return idle;
    const CallStatus addressed = selectAddress(address, deadline);
    if (addressed.failed())
        return addressed;
    const QList<QByteArray> pieces = prologixPieces(data, eotMode);
    long done = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const bool last = i == pieces.size() - 1;
        CallStatus status = sendPiece(pieces[i], last && eotMode != 0 ? 1 : 0, deadline);
        if (status.failed()) {
            status.cnt = qMin<long>(done, data.size());
            return status;
        }
        done += pieces[i].size();
    }
    return CallStatus::ok(data.size());
}

CallStatus PrologixDriver::sendPiece(const QByteArray &piece, int eoi,
                                     const QDeadlineTimer &deadline)
{
    QByteArray bytes = eoi == m_eoi ? QByteArray() : "++eoi " + QByteArray::number(eoi) + '\n';
    bytes += prologixEscape(piece) + '\n';
    QElapsedTimer clock;
    clock.start();
    const CallStatus status = writeAndSync(bytes, deadline);
    if (status.failed())
        return status;
    m_eoi = eoi;
    // An AR488 says nothing when no device takes a byte: it gives up on the addressing and
    // on the first byte after its handshake time-out each, and answers only then. No line
    // to a listening device takes that long.
    if (m_kind == AdapterKind::Ar488 && clock.elapsed() >= 2 * m_handshakeTimeout.count())
        return CallStatus::failure(ENOL, CMPL | CIC);
    return CallStatus::ok(piece.size());
}

CallStatus PrologixDriver::ibonl(int, int, std::chrono::milliseconds)
{
    // The connection stays: closing a serial port would reset an AR488.
    return CallStatus::ok();
}

std::unique_ptr<GpibDriver> makePrologixDriver(const BoardSettings &settings)
{
    const QString portText = settings.text(key::Port);
    if (!PrologixPort::parse(portText, {}))
        return badSetting(settings, key::Port,
                          QStringLiteral("host[:port], [IPv6 address]:port or a serial device "
                                         "such as /dev/ttyACM0"));
    const auto port = PrologixPort::parse(portText, settings.text(key::Baud));
    if (!port)
        return badSetting(settings, key::Baud,
                          QStringLiteral("a whole number of bits per second, such as 115200"));
    const QString connect = settings.text(key::ConnectTimeout);
    const auto timeout = parseMilliseconds(connect);
    if (!connect.isEmpty() && !timeout)
        return badSetting(settings, key::ConnectTimeout, milliseconds());
    return std::make_unique<PrologixDriver>(*port, timeout.value_or(DefaultTimeout));
}

} // namespace gpib
