#pragma once

#include "GpibDriver.h"

#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>

namespace gpib {

// The driver that serves one board index, and how long one call on it may take.
struct BoardDriver
{
    GpibDriver *driver = nullptr;
    std::chrono::milliseconds timeout = DefaultTimeout;
};

// Where the binding finds the driver of a board index; nullptr means none is configured.
using DriverSource = std::function<BoardDriver(int board)>;

// The thin layer the program calls: it keeps ibsta, iberr and ibcnt current after every call
// and registers with each driver once before its first call.
class GpibBinding
{
public:
    explicit GpibBinding(DriverSource source);

    void SendIFC(int board);
    void Send(int board, int address, const QByteArray &buffer, long count, int eotMode);
    void ibonl(int descriptor, int value);

    int16_t ibsta() const { return m_ibsta; }
    int16_t iberr() const { return m_iberr; }
    int16_t ibcnt() const { return m_ibcnt; }
    bool failed() const { return m_ibsta < 0; }

    // 0 until the first call has registered with a driver; the window's load clears it.
    int StatusVarsRegistered = 0;
    void resetRegistration();

    // Told why a driver could not start, once per reason until the sink is set again (a load
    // sets it for its own length, so each load says it once); logged as korvane.gpib too.
    using ProblemSink = std::function<void(const QString &text)>;
    void setProblemSink(ProblemSink sink);

private:
    using Call = std::function<CallStatus(GpibDriver &, std::chrono::milliseconds)>;
    void run(int board, const Call &call, bool prepare = true);
    void store(const CallStatus &status);
    void tellProblem(int board, const GpibDriver &driver, const CallStatus &status);

    DriverSource m_source;
    ProblemSink m_problemSink;
    QStringList m_problemsTold;
    int16_t m_ibsta = 0;
    int16_t m_iberr = 0;
    int16_t m_ibcnt = 0;
};

} // namespace gpib
