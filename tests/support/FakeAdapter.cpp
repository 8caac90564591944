#include "FakeAdapter.h"

#include <QTcpSocket>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

void FakeAdapter::run()
{
    QTcpServer server;
    if (server.listen(m_listenOn))
        m_port = server.serverPort();
    m_started = true;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        ++m_connections;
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
            s->write(m_firmware.feed(bytes));
        });
    });
    exec();
}

FakeSerialAdapter::FakeSerialAdapter(std::chrono::milliseconds bootTime, AdapterFirmware::Kind kind)
    : m_bootTime(bootTime), m_firmware(kind)
{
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
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 20) < 0)
            continue;
        serve((p.revents & POLLHUP) != 0, (p.revents & POLLIN) != 0);
    }
}

void FakeSerialAdapter::serve(bool hungUp, bool readable)
{
    const auto now = std::chrono::steady_clock::now();
    if (hungUp && !readable) {
        m_open = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
    }
    if (!m_open) { // the port was opened: the board resets and boots
        m_open = true;
        ++m_opens;
        m_deafUntil = now + m_bootTime;
        QMutexLocker lock(&m_mutex);
        m_firmware.powerOn();
    }
    if (!readable)
        return;
    char buf[512];
    const ssize_t n = read(m_master, buf, sizeof buf);
    if (n <= 0 || now < m_deafUntil)
        return; // the bootloader ignores what arrives while it runs
    QMutexLocker lock(&m_mutex);
    if (!m_unplugOn.isEmpty() && QByteArray(buf, n).contains(m_unplugOn)) {
        m_unplugOn.clear();
        close(m_master);
        m_master = -1;
        m_unplugged = true;
        m_stop = true;
        return;
    }
    m_received.append(buf, n);
    const QByteArray reply = m_firmware.feed(QByteArray(buf, n));
    if (!reply.isEmpty())
        (void)!write(m_master, reply.constData(), reply.size());
}

} // namespace testing
