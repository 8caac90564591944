#pragma once

#include "DriverFactory.h"
#include "PrologixProtocol.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QIODevice>
#include <memory>

namespace gpib {

// Starts a host name lookup that reports to done in context's thread, and returns its id.
using HostLookup = std::function<int(const QString &host, QObject *context,
                                     std::function<void(const QHostInfo &)> done)>;

// A Prologix GPIB-ETHERNET or GPIB-USB controller, or an AR488, in controller mode.
// Connects on first use and keeps the connection; a serial port stays open across calls and
// time-outs, because opening it resets an Arduino-based adapter. Every wait is bounded.
class PrologixDriver : public GpibDriver
{
public:
    PrologixDriver(PrologixPort port, std::chrono::milliseconds connectTimeout,
                   HostLookup lookup = {});
    ~PrologixDriver() override;

    CallStatus prepare() override;
    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return QStringLiteral("prologix"); }

    AdapterKind adapterKind() const { return m_kind; }

private:
    CallStatus openDevice(const QDeadlineTimer &deadline);
    CallStatus openSocket(const QDeadlineTimer &deadline);
    CallStatus lookUp(const QDeadlineTimer &deadline, QList<QHostAddress> &addresses);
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
    std::unique_ptr<QIODevice> m_device;
    bool m_ready = false; // the adapter answered and is configured
    AdapterKind m_kind = AdapterKind::Unknown;
    int m_address = -1;
    int m_eoi = -1;
};

std::unique_ptr<GpibDriver> makePrologixDriver(const BoardSettings &settings);

} // namespace gpib
