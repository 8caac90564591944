#include "LibraryDriver.h"

#include "BoardKeys.h"
#include "TrustedLibrary.h"
#include "settings/BoundedFile.h"

#include <array>

namespace gpib {
namespace {

// ibconfig option for the I/O time-out, the same number in linux-gpib's gpib_user.h and in
// NI's ni4882.h.
constexpr int IbcTMO = 0x3;

// Length in microseconds of each time-out code T10us (1) ... T1000s (17), both libraries.
constexpr std::array<qint64, 17> timeoutSteps{
    10,     30,      100,     300,      1000,     3000,      10000,     30000,     100000,
    300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};

} // namespace

LibraryDriver::LibraryDriver(QStringList candidates, std::optional<Flavor> flavor)
    : m_candidates(std::move(candidates)), m_forcedFlavor(flavor)
{
}

QStringList LibraryDriver::defaultCandidates()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("gpib-32.dll"), QStringLiteral("ni4882.dll")};
#else
    // linux-gpib; NI-488.2 for Linux's 64-bit C library (ni4882.h); then NI's legacy ni488.h
    // library, which exists as a 32-bit build only.
    return {QStringLiteral("libgpib.so.0"),    QStringLiteral("libgpib.so"),
            QStringLiteral("libni4882.so.1"),  QStringLiteral("libni4882.so"),
            QStringLiteral("libgpibapi.so.2"), QStringLiteral("libgpibapi.so.1"),
            QStringLiteral("libgpibapi.so")};
#endif
}

int LibraryDriver::timeoutCode(std::chrono::milliseconds timeout)
{
    const qint64 micro = qint64(timeout.count()) * 1000;
    int code = 1;
    for (int i = 0; i < int(timeoutSteps.size()); ++i) {
        if (timeoutSteps[size_t(i)] <= micro)
            code = i + 1;
    }
    return code;
}

CallStatus LibraryDriver::prepare()
{
    if (m_ready)
        return CallStatus::ok();
    QStringList reasons;
    for (const QString &candidate : m_candidates) {
        // Loading a FIFO or a device would block or read without end, so only files load.
        if (candidate.contains(QLatin1Char('/')) &&
            text::checkFile(candidate).status == text::FileStatus::NotRegular) {
            reasons << QStringLiteral("%1 is not a regular file").arg(candidate);
            continue;
        }
        m_library.setFileName(candidate);
        if (m_library.load() && resolve()) {
            m_flavor = m_forcedFlavor.value_or(detectFlavor());
            m_ready = true;
            m_reason.clear();
            return CallStatus::ok();
        }
        reasons << (m_library.isLoaded()
                        ? QStringLiteral("%1 lacks SendIFC, Send, ibonl or the Thread status "
                                         "functions")
                              .arg(candidate)
                        : m_library.errorString());
        m_library.unload();
    }
    m_reason = QStringLiteral("no GPIB library could be loaded (%1). Install linux-gpib or "
                              "NI-488.2, or name the library with Library= in GpibBoards.ini.")
                   .arg(reasons.join(QStringLiteral("; ")));
    return CallStatus::failure(ENEB);
}

bool LibraryDriver::resolve()
{
    m_sendIfc = reinterpret_cast<SendIfcFn>(m_library.resolve("SendIFC"));
    m_send = reinterpret_cast<SendFn>(m_library.resolve("Send"));
    m_ibonl = reinterpret_cast<IbonlFn>(m_library.resolve("ibonl"));
    m_ibsta = reinterpret_cast<IntFn>(m_library.resolve("ThreadIbsta"));
    m_iberr = reinterpret_cast<IntFn>(m_library.resolve("ThreadIberr"));
    m_ibcntl = reinterpret_cast<LongFn>(m_library.resolve("ThreadIbcntl"));
    // ni4882.h declares ThreadIbcnt as unsigned long, linux-gpib as int: a call through the
    // other type is undefined, so it is called through the type of the library it comes from.
    const QFunctionPointer ibcnt = m_library.resolve("ThreadIbcnt");
    m_ibcntInt = exportsLinuxGpibSymbols() ? reinterpret_cast<IntFn>(ibcnt) : nullptr;
    m_ibcntULong = m_ibcntInt ? nullptr : reinterpret_cast<ULongFn>(ibcnt);
    m_ibconfig = reinterpret_cast<IbconfigFn>(m_library.resolve("ibconfig"));
    return m_sendIfc && m_send && m_ibonl && m_ibsta && m_iberr && (m_ibcntl || ibcnt);
}

bool LibraryDriver::exportsLinuxGpibSymbols()
{
    return m_library.resolve("gpib_error_string") || m_library.resolve("AsyncIbsta");
}

LibraryDriver::Flavor LibraryDriver::detectFlavor()
{
    // linux-gpib numbers NLend 2 and NI 1; the file name proves nothing (a copy or a link may
    // have any name), the linux-gpib extensions do.
    return exportsLinuxGpibSymbols() ? Flavor::LinuxGpib : Flavor::Ni488;
}

void LibraryDriver::applyTimeout(int board, std::chrono::milliseconds timeout)
{
    // Its own status is overwritten by the call that follows, which is the one reported.
    if (m_ibconfig)
        m_ibconfig(board, IbcTMO, timeoutCode(timeout));
}

CallStatus LibraryDriver::status() const
{
    const long count = m_ibcntl     ? m_ibcntl()
                       : m_ibcntInt ? m_ibcntInt()
                                    : static_cast<long>(m_ibcntULong());
    return {m_ibsta(), m_iberr(), count};
}

CallStatus LibraryDriver::sendIfc(int board, std::chrono::milliseconds timeout)
{
    applyTimeout(board, timeout);
    m_sendIfc(board);
    return status();
}

CallStatus LibraryDriver::send(int board, int address, const QByteArray &data, int eotMode,
                               std::chrono::milliseconds timeout)
{
    const int eot = eotMode == ProgramEotNewlineWithEoi ? newlineEotFor(m_flavor) : eotMode;
    applyTimeout(board, timeout);
    m_send(board, static_cast<unsigned short>(address), data.constData(), data.size(), eot);
    return status();
}

CallStatus LibraryDriver::ibonl(int descriptor, int value, std::chrono::milliseconds)
{
    // Offline requests come without a preparation; loading the library connects nothing.
    if (!m_ready && prepare().failed())
        return CallStatus::failure(ENEB);
    m_ibonl(descriptor, value);
    return status();
}
std::unique_ptr<GpibDriver> makeLibraryDriver(const BoardSettings &settings)
{
    const QString path = settings.text(key::Library);
    QStringList candidates = LibraryDriver::defaultCandidates();
    if (!path.isEmpty()) {
        const LibraryChoice choice = trustedLibrary(path, settings.folder);
        if (!choice.refusal.isEmpty())
            return std::make_unique<FailingDriver>(ENEB, choice.refusal);
        candidates = {choice.fileName};
    }

    const QString flavor = settings.text(key::Flavor).toLower();
    std::optional<LibraryDriver::Flavor> forced;
    if (flavor == QLatin1String("linux-gpib"))
        forced = LibraryDriver::Flavor::LinuxGpib;
    else if (flavor == QLatin1String("ni"))
        forced = LibraryDriver::Flavor::Ni488;
    else if (!flavor.isEmpty())
        return badSetting(settings, key::Flavor, QStringLiteral("linux-gpib or ni"));
    return std::make_unique<LibraryDriver>(candidates, forced);
}

} // namespace gpib
