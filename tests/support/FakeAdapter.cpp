#include "FakeAdapter.h"

#include <QTcpSocket>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace testing {

FakeAdapter::FakeAdapter(bool reads, AdapterFirmware::Kind kind, QHostAddress listenOn,
                         int ownAddress)
    : m_reads(reads), m_listenOn(std::move(listenOn)), m_firmware(kind, ownAddress)
{
}

FakeAdapter::~FakeAdapter()
{
    quit();
    wait();
}

QByteArray FakeAdapter::received()
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QStringList FakeAdapter::bus()
{
    QMutexLocker lock(&m_mutex);
    return m_firmware.bus();
}

AdapterFirmware FakeAdapter::firmware()
{
    QMutexLocker lock(&m_mutex);
    return m_firmware;
}

void FakeAdapter::startListening()
{
    start();
    while (!m_started)
        QThread::msleep(1);
}

void FakeAdapter::dropOnce(const QByteArray &trigger)
{
    QMutexLocker lock(&m_mutex);
    m_dropOn = trigger;
}

void FakeAdapter::say(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    if (m_socket)
        QMetaObject::invokeMethod(m_socket, [s = m_socket, bytes] {
            if (s)
                s->write(bytes);
        });
}

void FakeAdapter::run()
{
    QTcpServer server;
    if (server.listen(m_listenOn))
        m_port = server.serverPort();
    m_started = true;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        ++m_connections;
        {
            QMutexLocker lock(&m_mutex);
            m_socket = s;
        }
        if (!m_reads) {
            s->setReadBufferSize(1); // never reads: the peer's writes pile up
            return;
        }
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
            const QByteArray bytes = s->readAll();
            QMutexLocker lock(&m_mutex);
            if (!m_dropOn.isEmpty() && bytes.contains(m_dropOn)) {
                m_dropOn.clear();
                s->abort();
                return;
            }
            m_received += bytes;
            if (!m_dead)
                s->write(m_firmware.feed(bytes));
        });
    });
    exec();
}

FakeSerialAdapter::FakeSerialAdapter(std::chrono::milliseconds bootTime, AdapterFirmware::Kind kind)
    : m_boot{BootModel::Kind::Deaf, bootTime, {}}, m_firmware(kind)
{
    plugIn();
}

FakeSerialAdapter::FakeSerialAdapter(BootModel boot, std::chrono::microseconds perByte,
                                     bool listener, std::chrono::milliseconds rtmo)
    : m_boot(boot), m_firmware(AdapterFirmware::Kind::Ar488)
{
    m_firmware.setBus(perByte, listener);
    m_firmware.setHandshakeTimeout(rtmo);
    plugIn();
}

bool FakeSerialAdapter::plugIn()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
    int slave = -1;
    char name[128] = {};
    if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        return false;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // With no slave open the master reports a hang-up; the driver's open ends it, which is
    // how the fake sees the port being opened.
    close(slave);
    m_name = name;
    m_open = false;
    m_stop = false;
    m_unplugged = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeSerialAdapter::unplugOn(const QByteArray &trigger)
{
    QMutexLocker lock(&m_mutex);
    m_unplugOn = trigger;
}

FakeSerialAdapter::~FakeSerialAdapter()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_master >= 0)
        close(m_master);
}

QStringList FakeSerialAdapter::bus()
{
    QMutexLocker lock(&m_mutex);
    return m_firmware.bus();
}

QByteArray FakeSerialAdapter::received()
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

void FakeSerialAdapter::run()
{
    // A board keeps time to the microsecond; the thread's wake-ups should too (the default
    // slack is 50 us).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        QMutexLocker lock(&m_mutex);
        const auto wait = nextWait(Clock::now());
        lock.unlock();
        const timespec timeout{0, long(std::chrono::nanoseconds(wait).count())};
        if (ppoll(&p, 1, &timeout, nullptr) < 0)
            continue;
        serve((p.revents & POLLHUP) != 0, (p.revents & POLLIN) != 0);
    }
}

// Until the next thing the board does by itself: a byte arriving, or the bus work ending
// with bytes waiting in the receive buffer. At most 20 ms, to see a stop or a hang-up.
std::chrono::microseconds FakeSerialAdapter::nextWait(Clock::time_point now) const
{
    auto next = now + std::chrono::milliseconds(20);
    if (!m_wire.empty())
        next = std::min(next, m_wire.front().first);
    if (!m_receiveBuffer.empty())
        next = std::min(next, m_busyUntil);
    return std::max(std::chrono::microseconds(0),
                    std::chrono::duration_cast<std::chrono::microseconds>(next - now));
}

void FakeSerialAdapter::serve(bool hungUp, bool readable)
{
    const auto now = Clock::now();
    QMutexLocker lock(&m_mutex);
    if (hungUp && !readable) {
        m_open = false;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
    }
    if (!m_open) // the port was opened: the board resets and boots
        reset(now);
    if (readable) {
        char buf[512];
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n > 0 && !m_unplugOn.isEmpty() && QByteArray(buf, n).contains(m_unplugOn)) {
            m_unplugOn.clear();
            close(m_master);
            m_master = -1;
            m_unplugged = true;
            m_stop = true;
            return;
        }
        if (n > 0)
            arrive(buf, n, now);
    }
    advance(now);
}

void FakeSerialAdapter::reset(Clock::time_point now)
{
    m_open = true;
    ++m_opens;
    m_resetAt = m_busyUntil = m_lastArrival = now;
    m_appAt = now + m_boot.bootWait;
    m_bootSeen = 0;
    m_wire.clear();
    m_receiveBuffer.clear();
    m_firmware.powerOn();
}

// Each byte takes ten bit times on the line, at the 115200 baud the AR488 uses.
void FakeSerialAdapter::arrive(const char *bytes, qsizetype n, Clock::time_point now)
{
    const int baud = m_linkBaud;
    const auto byteTime = std::chrono::nanoseconds(baud > 0 ? 1000000000LL * 10 / baud : 0);
    m_received.append(bytes, n);
    for (qsizetype i = 0; i < n; ++i) {
        m_lastArrival = std::max(m_lastArrival + byteTime, now);
        m_wire.emplace_back(m_lastArrival, bytes[i]);
    }
}

// Everything the board did up to now, in the order it happened.
void FakeSerialAdapter::advance(Clock::time_point now)
{
    for (;;) {
        const bool draining = !m_receiveBuffer.empty() && m_busyUntil <= now &&
                              (m_wire.empty() || m_busyUntil <= m_wire.front().first);
        if (draining) {
            const char c = m_receiveBuffer.front();
            m_receiveBuffer.pop_front();
            process(c, m_busyUntil);
            continue;
        }
        if (m_wire.empty() || m_wire.front().first > now)
            return;
        const auto [at, c] = m_wire.front();
        m_wire.pop_front();
        if (bootloaderTakes(at))
            continue;
        if (at < m_busyUntil || !m_receiveBuffer.empty()) {
            if (int(m_receiveBuffer.size()) < ReceiveBufferSize)
                m_receiveBuffer.push_back(c);
            else
                ++m_overflows; // the Arduino's receive buffer is full: the byte is lost
            continue;
        }
        process(c, at);
    }
}

bool FakeSerialAdapter::bootloaderTakes(Clock::time_point at)
{
    if (at >= m_appAt)
        return false;
    ++m_bootBytes;
    ++m_bootSeen;
    switch (m_boot.kind) {
    case BootModel::Kind::Deaf:
        break;
    case BootModel::Kind::Optiboot:
        // The first byte resets the 1 s watchdog; the next fails verifySpace(): 16 ms.
        m_appAt = m_bootSeen == 1 ? at + std::chrono::seconds(1)
                                  : std::min(m_appAt, at + std::chrono::milliseconds(16));
        break;
    case BootModel::Kind::Stk500v2:
        // In the protocol loop each byte starts the wait for the next one again.
        m_appAt = at + m_boot.loopSilence;
        break;
    }
    return true;
}

void FakeSerialAdapter::process(char c, Clock::time_point at)
{
    const QByteArray reply = m_firmware.feed(QByteArray(1, c));
    const auto busy = m_firmware.takeBusyTime();
    if (busy.count() > 0)
        m_busyUntil = at + busy;
    if (!reply.isEmpty() && m_master >= 0)
        (void)!write(m_master, reply.constData(), reply.size());
}

} // namespace testing
