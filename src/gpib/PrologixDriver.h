#pragma once

#include "DriverFactory.h"

#include <QIODevice>
#include <memory>

namespace gpib {

// Where a Prologix-compatible controller is reached: "host[:port]" (TCP, port 1234 if
// omitted) or a serial device path ("/dev/ttyUSB0", "COM3").
struct PrologixPort
{
    bool serial = false;
    QString host;
    quint16 port = 1234;
    QString device;
    qint32 baud = 115200;

    static std::optional<PrologixPort> parse(const QString &text, const QString &baud);
};

// Escapes CR, LF, ESC and '+' with ESC, so that data bytes never read as adapter commands.
QByteArray prologixEscape(const QByteArray &data);

// A Prologix GPIB-ETHERNET or GPIB-USB controller, or an AR488, in controller mode.
// Connects on first use, keeps the connection, and bounds every wait by the time-out.
class PrologixDriver : public GpibDriver
{
public:
    PrologixDriver(PrologixPort port, std::chrono::milliseconds connectTimeout);
    ~PrologixDriver() override;

    CallStatus prepare() override;
    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return QStringLiteral("prologix"); }

private:
    CallStatus connectAdapter();
    CallStatus write(const QByteArray &bytes, std::chrono::milliseconds timeout);
    bool waitForLine(std::chrono::milliseconds timeout);
    void drop();

    PrologixPort m_port;
    std::chrono::milliseconds m_connectTimeout;
    std::unique_ptr<QIODevice> m_device;
    int m_eotMode = -1;
};

std::unique_ptr<GpibDriver> makePrologixDriver(const BoardSettings &settings);

} // namespace gpib
