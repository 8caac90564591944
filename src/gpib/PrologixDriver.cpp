#include "PrologixDriver.h"

#include "settings/BoundedFile.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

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

HostLookup qtLookup()
{
    return [](const QString &host, QObject *context, std::function<void(const QHostInfo &)> done) {
        return QHostInfo::lookupHost(
            host, context, [done = std::move(done)](const QHostInfo &info) { done(info); });
    };
}

} // namespace

PrologixDriver::PrologixDriver(PrologixPort port, std::chrono::milliseconds connectTimeout,
                               HostLookup lookup)
    : m_port(std::move(port)), m_connectTimeout(connectTimeout),
      m_lookup(lookup ? std::move(lookup) : qtLookup())
{
}

PrologixDriver::~PrologixDriver() = default;

CallStatus PrologixDriver::prepare()
{
    if (connectionLost())
        drop();
    if (m_ready)
        return CallStatus::ok();
    // One deadline covers the name lookup, the connection and the adapter's first answer.
    const QDeadlineTimer deadline(m_connectTimeout);
    if (!m_device) {
        const CallStatus opened = openDevice(deadline);
        if (opened.failed())
            return opened;
    }
    return greet(deadline);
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
    if (!m_port.serial)
        return openSocket(deadline);
    // A serial port is a character device; anything else at the path is never opened.
    if (m_port.device.contains(QLatin1Char('/')) &&
        text::checkFile(m_port.device, true).status == text::FileStatus::NotRegular)
        return CallStatus::failure(ENEB);
    auto serial = std::make_unique<QSerialPort>(m_port.device);
    serial->setBaudRate(m_port.baud);
    if (!serial->open(QIODevice::ReadWrite))
        return CallStatus::failure(ENEB);
    m_device = std::move(serial);
    return CallStatus::ok();
}

CallStatus PrologixDriver::openSocket(const QDeadlineTimer &deadline)
{
    // A name is looked up here with the deadline: QTcpSocket's blocking connect would look
    // it up without any time-out.
    QList<QHostAddress> addresses{QHostAddress(m_port.host)};
    if (addresses.constFirst().isNull()) {
        const CallStatus found = lookUp(deadline, addresses);
        if (found.failed())
            return found;
    }
    CallStatus status = CallStatus::failure(ENEB);
    for (const QHostAddress &address : std::as_const(addresses)) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address, m_port.port);
        if (socket->waitForConnected(waitMs(deadline))) {
            m_device = std::move(socket);
            return CallStatus::ok();
        }
        if (socket->error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired())
            status = CallStatus::failure(EABO, TIMO);
    }
    return status;
}

CallStatus PrologixDriver::lookUp(const QDeadlineTimer &deadline, QList<QHostAddress> &addresses)
{
    std::optional<QHostInfo> result;
    QEventLoop loop;
    QObject context; // destroyed first, so a late answer never reaches the lambda
    const int id = m_lookup(m_port.host, &context, [&](const QHostInfo &info) {
        result = info;
        loop.quit();
    });
    if (!result) {
        QTimer::singleShot(waitMs(deadline), &loop, &QEventLoop::quit);
        // Paints go on while the lookup runs; clicks wait, so no second load can start.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!result) {
        QHostInfo::abortHostLookup(id);
        return CallStatus::failure(EABO, TIMO);
    }
    if (result->error() != QHostInfo::NoError || result->addresses().isEmpty())
        return CallStatus::failure(ENEB);
    addresses = result->addresses();
    return CallStatus::ok();
}

CallStatus PrologixDriver::greet(const QDeadlineTimer &deadline)
{
    m_device->readAll();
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
    if (!version)
        return CallStatus::failure(EABO, TIMO);
    m_kind = adapterKindFromVersion(*version);
    // A Prologix with ++savecfg on writes its EEPROM at every change of mode, addr, auto, eoi
    // or eos; an AR488 saves once for ++savecfg with any argument, so it is never sent there.
    QByteArray setup = m_kind == AdapterKind::Prologix ? "++savecfg 0\n" : "";
    setup += "++mode 1\n++auto 0\n++eoi 1\n++eos 3\n";
    const CallStatus configured = write(setup, deadline);
    if (configured.failed())
        return configured;
    m_address = -1;
    m_eoi = 1;
    m_ready = true;
    return CallStatus::ok();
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

CallStatus PrologixDriver::sendIfc(int, std::chrono::milliseconds timeout)
{
    const CallStatus status = write("++ifc\n", QDeadlineTimer(timeout));
    return status.failed() ? status : CallStatus::ok();
}

CallStatus PrologixDriver::selectAddress(int address, const QDeadlineTimer &deadline)
{
    if (address == m_address)
        return CallStatus::ok();
    // The query after the setting tells whether the adapter took it: an AR488 answers
    // "Invalid parameter" to its own address and keeps the previous one.
    const CallStatus sent = write("++addr " + QByteArray::number(address) + "\n++addr\n", deadline);
    if (sent.failed())
        return sent;
    for (;;) {
        const auto line = readLine(deadline);
        if (!line)
            return noAnswer(deadline);
        if (const auto reported = primaryAddressFromReply(*line)) {
            m_address = *reported;
            return *reported == address ? CallStatus::ok() : CallStatus::failure(EARG);
        }
    }
}

CallStatus PrologixDriver::send(int, int address, const QByteArray &data, int eotMode,
                                std::chrono::milliseconds timeout)
{
    if (address < 0 || address > 30 || address == AdapterOwnAddress)
        return CallStatus::failure(EARG);
    const QDeadlineTimer deadline(timeout);
    const CallStatus addressed = selectAddress(address, deadline);
    if (addressed.failed())
        return addressed;
    const int eoi = eotMode == 0 ? 0 : 1;
    QByteArray bytes = eoi == m_eoi ? QByteArray() : "++eoi " + QByteArray::number(eoi) + '\n';
    bytes += prologixDataLine(data, eotMode);
    if (!bytes.isEmpty()) {
        const CallStatus status = write(bytes, deadline);
        if (status.failed())
            return status;
    }
    m_eoi = eoi;
    return CallStatus::ok(data.size());
}

CallStatus PrologixDriver::ibonl(int, int, std::chrono::milliseconds)
{
    // The connection stays: closing a serial port would reset an AR488.
    return CallStatus::ok();
}

std::unique_ptr<GpibDriver> makePrologixDriver(const BoardSettings &settings)
{
    const auto port = PrologixPort::parse(settings.text(QStringLiteral("Port")),
                                          settings.text(QStringLiteral("Baud")));
    if (!port)
        return std::make_unique<FailingDriver>(EARG, QStringLiteral("bad Port"));
    bool ok = false;
    const int ms = settings.text(QStringLiteral("ConnectTimeout")).toInt(&ok);
    const std::chrono::milliseconds timeout(ok && ms > 0 ? ms : 3000);
    return std::make_unique<PrologixDriver>(*port, timeout);
}

} // namespace gpib
