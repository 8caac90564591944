#pragma once

#include "DriverFactory.h"

#include <QLibrary>
#include <QStringList>

namespace gpib {

// The system's GPIB library (linux-gpib, NI-488.2), loaded when first needed so that the
// program builds and runs where none is installed: then every call fails with ENEB.
// Before each SendIFC and Send the per-call time-out is given to the library's own board
// setting (ibconfig IbcTMO); the library then bounds each of its bus waits by it.
class LibraryDriver : public GpibDriver
{
public:
    // How the loaded library numbers "send a linefeed with EOI after the data".
    enum class Flavor { LinuxGpib, Ni488 };

    // candidates: file names or paths tried in order; flavor: forced, or told by the symbols
    // the library exports (only linux-gpib has its own extensions such as gpib_error_string).
    LibraryDriver(QStringList candidates, std::optional<Flavor> flavor);

    CallStatus prepare() override;
    CallStatus sendIfc(int board, std::chrono::milliseconds timeout) override;
    CallStatus send(int board, int address, const QByteArray &data, int eotMode,
                    std::chrono::milliseconds timeout) override;
    CallStatus ibonl(int descriptor, int value, std::chrono::milliseconds timeout) override;
    QString name() const override { return QStringLiteral("library"); }
    QString failureReason() const override { return m_reason; }

    static QStringList defaultCandidates();
    static int newlineEotFor(Flavor flavor) { return flavor == Flavor::LinuxGpib ? 2 : 1; }
    // The library's time-out code (T10us = 1 ... T1000s = 17) for the longest of its steps
    // that does not exceed the time-out; 1 for anything shorter than 10 us.
    static int timeoutCode(std::chrono::milliseconds timeout);

    std::optional<Flavor> flavor() const
    {
        return m_ready ? std::optional(m_flavor) : std::nullopt;
    }

private:
    using SendIfcFn = void (*)(int);
    using SendFn = void (*)(int, unsigned short, const void *, long, int);
    using IbonlFn = int (*)(int, int);
    using IbconfigFn = int (*)(int, int, int);
    using IntFn = int (*)();
    using LongFn = long (*)();
    using ULongFn = unsigned long (*)();

    bool resolve();
    bool exportsLinuxGpibSymbols();
    Flavor detectFlavor();
    void applyTimeout(int board, std::chrono::milliseconds timeout);
    CallStatus status() const;

    QStringList m_candidates;
    std::optional<Flavor> m_forcedFlavor;
    Flavor m_flavor = Flavor::LinuxGpib;
    QLibrary m_library;
    bool m_ready = false;
    QString m_reason;
    SendIfcFn m_sendIfc = nullptr;
    SendFn m_send = nullptr;
    IbonlFn m_ibonl = nullptr;
    IntFn m_ibsta = nullptr;
    IntFn m_iberr = nullptr;
    IntFn m_ibcntInt = nullptr;     // linux-gpib's ThreadIbcnt
    ULongFn m_ibcntULong = nullptr; // ni4882.h's ThreadIbcnt
    LongFn m_ibcntl = nullptr;
    IbconfigFn m_ibconfig = nullptr;
};

std::unique_ptr<GpibDriver> makeLibraryDriver(const BoardSettings &settings);

} // namespace gpib
