#pragma once

#include "DriverFactory.h"
#include "HostLookup.h"
#include "PrologixProtocol.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <functional>
#include <memory>

namespace gpib {

// A Prologix GPIB-ETHERNET or GPIB-USB controller, or an AR488, in controller mode.
// Connects on first use and keeps the connection; a serial port stays open across calls and
// time-outs, because opening it resets an Arduino-based adapter. Every wait is bounded.
//
// An AR488 reads nothing from its serial line while it drives the bus, and its receive
// buffer holds 64 bytes: so after each ++ifc and each data line the driver asks "++addr",
// which the adapter answers only once it has put the line on the bus, and sends nothing
// more until the answer has come (or the call's time-out has passed). A data line holds at
// most AdapterLineBytes bytes; longer data goes in pieces with EOI off for all but the last.
class PrologixDriver : public GpibDriver
{
public:
    // After a serial port opens, an Arduino's bootloader runs: Optiboot (Uno, Nano) takes
    // what arrives for up to 1 s (its watchdog, WATCHDOG_1S), stk500v2 (Mega 2560) waits about
    // 1 s for a byte and, once it has one, stays in its protocol loop for as long as bytes keep
    // coming. The driver says nothing for this long after opening a port.
    static constexpr std::chrono::milliseconds BootSilence{2000};

    PrologixDriver(PrologixPort port, std::chrono::milliseconds connectTimeout,
                   HostLookup lookup = {}, std::chrono::milliseconds bootSilence = BootSilence);
    ~PrologixDriver() override;

    CallStatus prepare() override;
    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return QStringLiteral("prologix"); }
    QString failureReason() const override { return m_reason; }

private:
    CallStatus openDevice(const QDeadlineTimer &deadline);
    CallStatus openSerial();
    void keepSilent();
    void discardInput();
    CallStatus writeAndSync(const QByteArray &bytes, const QDeadlineTimer &deadline);
    CallStatus writeAndAwait(const QByteArray &bytes, const QDeadlineTimer &deadline,
                             const std::function<bool(const QByteArray &)> &answer);
    CallStatus syncIfBusy(const QDeadlineTimer &deadline);
    CallStatus sendPiece(const QByteArray &piece, int eoi, const QDeadlineTimer &deadline);
    void readHandshakeTimeout(const QDeadlineTimer &deadline);
    QString where() const;
    CallStatus openSocket(const QDeadlineTimer &deadline);
    CallStatus greet(const QDeadlineTimer &deadline);
    CallStatus selectAddress(int address, const QDeadlineTimer &deadline);
    CallStatus write(const QByteArray &bytes, const QDeadlineTimer &deadline);
    std::optional<QByteArray> readLine(const QDeadlineTimer &deadline);
    bool connectionLost() const;
    void drop();
    CallStatus noAnswer(const QDeadlineTimer &deadline);

    PrologixPort m_port;
    std::chrono::milliseconds m_connectTimeout;
    HostLookup m_lookup;
    std::chrono::milliseconds m_bootSilence;
    QString m_reason;
    bool m_justOpened = false; // a serial port opened and its bootloader not yet waited out
    bool m_busy = false;       // a call ended before the adapter had answered
    // An AR488 gives up on a byte no listener takes after this (++read_tmo_ms, 1200 at power
    // on); a line with no listener costs it two such waits before it answers again.
    std::chrono::milliseconds m_handshakeTimeout{1200};
    std::unique_ptr<QIODevice> m_device;
    bool m_ready = false; // the adapter answered and is configured
    AdapterKind m_kind = AdapterKind::Unknown;
    QByteArray m_version; // the adapter's answer to ++ver
    int m_address = -1;
    int m_eoi = -1;
};

std::unique_ptr<GpibDriver> makePrologixDriver(const BoardSettings &settings);

} // namespace gpib
