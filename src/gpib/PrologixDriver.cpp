#include "PrologixDriver.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTcpSocket>

namespace gpib {
namespace {

constexpr char Esc = 0x1B;

// Adapter settings for each end-of-transfer mode: EOI with the last byte, and which
// terminator the adapter appends (2 = LF, 3 = none).
QByteArray eotCommands(int eotMode)
{
    switch (eotMode) {
    case 0:
        return "++eoi 0\n++eos 3\n";
    case 2:
        return "++eoi 1\n++eos 3\n";
    default:
        return "++eoi 1\n++eos 2\n";
    }
}

} // namespace

std::optional<PrologixPort> PrologixPort::parse(const QString &text, const QString &baud)
{
    PrologixPort port;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(QLatin1Char('/')) ||
        trimmed.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        port.serial = true;
        port.device = trimmed;
        if (!baud.isEmpty()) {
            bool ok = false;
            port.baud = baud.toInt(&ok);
            if (!ok || port.baud <= 0)
                return std::nullopt;
        }
        return port;
    }
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    port.host = colon < 0 ? trimmed : trimmed.left(colon);
    if (colon >= 0) {
        bool ok = false;
        const int number = trimmed.mid(colon + 1).toInt(&ok);
        if (!ok || number <= 0 || number > 65535)
            return std::nullopt;
        port.port = static_cast<quint16>(number);
    }
    return port.host.isEmpty() ? std::nullopt : std::optional(port);
}

QByteArray prologixEscape(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char c : data) {
        if (c == '\r' || c == '\n' || c == Esc || c == '+')
            out += Esc;
        out += c;
    }
    return out;
}

PrologixDriver::PrologixDriver(PrologixPort port, std::chrono::milliseconds connectTimeout)
    : m_port(std::move(port)), m_connectTimeout(connectTimeout)
{
}

PrologixDriver::~PrologixDriver() = default;

CallStatus PrologixDriver::prepare()
{
    return m_device ? CallStatus::ok() : connectAdapter();
}

CallStatus PrologixDriver::connectAdapter()
{
    if (m_port.serial) {
        auto serial = std::make_unique<QSerialPort>(m_port.device);
        serial->setBaudRate(m_port.baud);
        if (!serial->open(QIODevice::ReadWrite))
            return CallStatus::failure(ENEB);
        m_device = std::move(serial);
    } else {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(m_port.host, m_port.port);
        if (!socket->waitForConnected(static_cast<int>(m_connectTimeout.count()))) {
            const bool timedOut = socket->error() == QAbstractSocket::SocketTimeoutError;
            return timedOut ? CallStatus::failure(EABO, TIMO) : CallStatus::failure(ENEB);
        }
        m_device = std::move(socket);
    }
    // Controller mode, no automatic reads; ++ver proves that an adapter answers at all.
    const CallStatus setup = write("++mode 1\n++auto 0\n++ver\n", m_connectTimeout);
    if (setup.failed())
        return setup;
    if (!waitForLine(m_connectTimeout)) {
        drop();
        return CallStatus::failure(EABO, TIMO);
    }
    m_device->readAll();
    m_eotMode = -1;
    return CallStatus::ok();
}

bool PrologixDriver::waitForLine(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!m_device->canReadLine()) {
        if (deadline.hasExpired() ||
            !m_device->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return m_device->canReadLine();
    }
    return true;
}

CallStatus PrologixDriver::write(const QByteArray &bytes, std::chrono::milliseconds timeout)
{
    if (!m_device)
        return CallStatus::failure(ENEB);
    if (m_device->write(bytes) != bytes.size()) {
        drop();
        return CallStatus::failure(EDVR);
    }
    const QDeadlineTimer deadline(timeout);
    while (m_device->bytesToWrite() > 0) {
        if (deadline.hasExpired() ||
            !m_device->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            const bool timedOut = deadline.hasExpired() || m_device->bytesToWrite() > 0;
            drop();
            return timedOut ? CallStatus::failure(EABO, TIMO) : CallStatus::failure(EDVR);
        }
    }
    return CallStatus::ok(bytes.size());
}

void PrologixDriver::drop()
{
    // A connection that failed once is rebuilt at the next call.
    m_device.reset();
}

CallStatus PrologixDriver::sendIfc(int, std::chrono::milliseconds timeout)
{
    const CallStatus status = write("++ifc\n", timeout);
    return status.failed() ? status : CallStatus::ok();
}

CallStatus PrologixDriver::send(int, int address, const QByteArray &data, int eotMode,
                                std::chrono::milliseconds timeout)
{
    if (address < 0 || address > 30)
        return CallStatus::failure(EARG);
    QByteArray bytes;
    if (eotMode != m_eotMode)
        bytes += eotCommands(eotMode);
    bytes += "++addr " + QByteArray::number(address) + '\n';
    bytes += prologixEscape(data) + '\n';
    const CallStatus status = write(bytes, timeout);
    if (status.failed())
        return status;
    m_eotMode = eotMode;
    return CallStatus::ok(data.size());
}

CallStatus PrologixDriver::ibonl(int, int value, std::chrono::milliseconds)
{
    // Taking the board offline closes the connection; the next call opens it again.
    if (value == 0)
        drop();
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
