#pragma once

#include "AdapterFirmware.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace testing {

// A Prologix GPIB-ETHERNET-like adapter on loopback, in a thread of its own as a real one
// is a separate device. Its firmware model decides what it answers and what reaches the bus;
// every byte it receives is kept as well.
class FakeAdapter : public QThread
{
public:
    explicit FakeAdapter(bool reads = true,
                         AdapterFirmware::Kind kind = AdapterFirmware::Kind::Prologix,
                         QHostAddress listenOn = QHostAddress::LocalHost, int ownAddress = 0);
    ~FakeAdapter() override;
    quint16 port() const { return m_port; }
    bool listening() const { return m_port != 0; }
    QByteArray received();
    QStringList bus();
    AdapterFirmware firmware();
    // Starts the thread; port() is 0 afterwards when the address could not be listened on.
    void startListening();
    // The first read that holds `trigger` ends its connection there, as a cable pulled or a
    // network lost would: those bytes reach no firmware and nothing is answered.
    void dropOnce(const QByteArray &trigger);
    int connections() const { return m_connections; }
    // A board whose firmware has stopped: it takes connections and bytes, and answers nothing.
    void setDead(bool dead) { m_dead = dead; }
    // Sends bytes nobody asked for on the latest connection, as a late answer arrives.
    void say(const QByteArray &bytes);

protected:
    void run() override;

private:
    bool m_reads;
    QHostAddress m_listenOn;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_started{false};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_dead{false};
    QMutex m_mutex;
    QByteArray m_dropOn;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
    AdapterFirmware m_firmware;
};

// The bootloader an Arduino runs after the reset that opening its port causes.
struct BootModel
{
    enum class Kind {
        // Takes everything for a fixed time.
        Deaf,
        // Optiboot (Uno, Nano; arduino/ArduinoCore-avr bootloaders/optiboot/optiboot.c at
        // commit 11b9130): after an external reset it sets its watchdog to 1 s (line 311),
        // each byte received resets it (getch(), lines 569-581), and the first byte that is
        // no STK500 command is followed by verifySpace() (line 621), which sets the watchdog
        // to 16 ms and spins until the reset; that reset starts the application (line 290).
        Optiboot,
        // stk500v2 (Mega 2560; bootloaders/stk500v2/stk500boot.c): waits boot_timeout, "about
        // 1 second" (lines 587, 641-660), for a first byte; with one it enters its protocol
        // loop (line 663), where recchar_timeout() (lines 494-520) leaves for the application
        // only after F_CPU/2 = 8,000,000 turns of its wait loop without a byte: some 8 cycles
        // each at 16 MHz, 4 s or more. Bytes that are no STK500v2 message are dropped.
        Stk500v2,
    };
    Kind kind = Kind::Deaf;
    std::chrono::milliseconds bootWait{1000};
    std::chrono::milliseconds loopSilence{4000};
};

// An AR488 on an Arduino Uno, Nano or Mega behind a pseudo-terminal. "The Arduino UNO, Nano
// and Mega 2560 perform a reset when a connection is made to their serial port" (AR488
// README.md, github.com/Twilight-Logic/AR488), and a bootloader then runs (BootModel). The
// fake restarts its firmware model each time the port is opened. Time is modelled: bytes
// reach the board at the line's speed (10 bits each), and while the firmware drives the bus
// it reads nothing, so bytes wait in a 64-byte receive buffer and those beyond it are lost
// (see AdapterFirmware).
class FakeSerialAdapter
{
public:
    explicit FakeSerialAdapter(std::chrono::milliseconds bootTime,
                               AdapterFirmware::Kind kind = AdapterFirmware::Kind::Ar488);
    explicit FakeSerialAdapter(BootModel boot, std::chrono::microseconds perByte = {},
                               bool listener = true,
                               std::chrono::milliseconds rtmo = std::chrono::milliseconds(1200));
    ~FakeSerialAdapter();
    bool ok() const { return m_master >= 0; }
    // The device name changes at every plugging in, as it does for a USB adapter; a link with
    // a fixed name (as udev makes under /dev/serial/by-id) can follow it.
    QByteArray deviceName() const { return m_name; }
    // The first read that holds `trigger` unplugs the adapter: its port goes away with those
    // bytes unanswered.
    void unplugOn(const QByteArray &trigger);
    bool pluggedIn() const { return !m_unplugged; }
    // Plugs it in again, under a new device name.
    bool plugIn();
    int opens() const { return m_opens; }
    QStringList bus();
    QByteArray received();
    // The speed of the serial line between the USB chip and the board's controller (115200
    // on an Uno or Mega); 0 for a board with its own USB port (a Pro Micro, 32u4), whose bytes
    // arrive at once.
    void setLinkBaud(int baud) { m_linkBaud = baud; }
    // Bytes lost because the receive buffer was full.
    int overflows() const { return m_overflows; }
    // Bytes the bootloader took.
    int bootBytes() const { return m_bootBytes; }

    static constexpr int ReceiveBufferSize = 64;

private:
    using Clock = std::chrono::steady_clock;
    void run();
    void serve(bool hungUp, bool readable);
    void reset(Clock::time_point now);
    void arrive(const char *bytes, qsizetype n, Clock::time_point now);
    void advance(Clock::time_point now);
    bool bootloaderTakes(Clock::time_point at);
    void process(char c, Clock::time_point at);
    std::chrono::microseconds nextWait(Clock::time_point now) const;

    int m_master = -1;
    QByteArray m_name;
    std::atomic<int> m_opens{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_unplugged{false};
    bool m_open = false;
    QByteArray m_unplugOn;
    BootModel m_boot;
    std::atomic<int> m_linkBaud{115200};
    Clock::time_point m_resetAt;
    Clock::time_point m_appAt; // when the application runs (it may move while booting)
    int m_bootSeen = 0;        // bytes the bootloader has had since the reset
    Clock::time_point m_busyUntil;
    Clock::time_point m_lastArrival;
    std::deque<std::pair<Clock::time_point, char>> m_wire; // on its way, at its arrival time
    std::deque<char> m_receiveBuffer;
    std::atomic<int> m_overflows{0};
    std::atomic<int> m_bootBytes{0};
    QMutex m_mutex;
    QByteArray m_received;
    AdapterFirmware m_firmware;
    std::thread m_thread;
};

} // namespace testing
