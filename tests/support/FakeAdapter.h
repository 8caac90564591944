#pragma once

#include "AdapterFirmware.h"

#include <QByteArray>
#include <QMutex>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <chrono>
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

protected:
    void run() override;

private:
    bool m_reads;
    QHostAddress m_listenOn;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_started{false};
    std::atomic<int> m_connections{0};
    QMutex m_mutex;
    QByteArray m_dropOn;
    QByteArray m_received;
    AdapterFirmware m_firmware;
};

// An AR488 on an Arduino Uno, Nano or Mega behind a pseudo-terminal. "The Arduino UNO, Nano
// and Mega 2560 perform a reset when a connection is made to their serial port" (AR488
// README.md, github.com/Twilight-Logic/AR488), and the bootloader that then runs ignores what
// arrives for about a second. The fake restarts its firmware model each time the port is
// opened and discards what arrives during its boot time.
class FakeSerialAdapter
{
public:
    explicit FakeSerialAdapter(std::chrono::milliseconds bootTime,
                               AdapterFirmware::Kind kind = AdapterFirmware::Kind::Ar488);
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

private:
    void run();
    void serve(bool hungUp, bool readable);

    int m_master = -1;
    QByteArray m_name;
    std::chrono::milliseconds m_bootTime;
    std::atomic<int> m_opens{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_unplugged{false};
    bool m_open = false;
    QByteArray m_unplugOn;
    std::chrono::steady_clock::time_point m_deafUntil;
    QMutex m_mutex;
    QByteArray m_received;
    AdapterFirmware m_firmware;
    std::thread m_thread;
};

} // namespace testing
