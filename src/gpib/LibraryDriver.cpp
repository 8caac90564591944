#include "LibraryDriver.h"

#include <QDir>
#include <QFileInfo>

namespace gpib {

LibraryDriver::LibraryDriver(QStringList candidates, std::optional<Flavor> flavor)
    : m_candidates(std::move(candidates)), m_forcedFlavor(flavor)
{
}

QStringList LibraryDriver::defaultCandidates()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("gpib-32.dll"), QStringLiteral("ni4882.dll")};
#else
    return {QStringLiteral("libgpib.so.0"), QStringLiteral("libgpib.so"),
            QStringLiteral("libgpibapi.so.2"), QStringLiteral("libgpibapi.so.1"),
            QStringLiteral("libgpibapi.so")};
#endif
}

CallStatus LibraryDriver::prepare()
{
    if (m_ready)
        return CallStatus::ok();
    for (const QString &candidate : m_candidates) {
        m_library.setFileName(candidate);
        if (m_library.load() && resolve()) {
            const bool linuxGpib =
                QFileInfo(candidate).fileName().startsWith(QLatin1String("libgpib.so"));
            m_flavor = m_forcedFlavor.value_or(linuxGpib ? Flavor::LinuxGpib : Flavor::Ni488);
            m_ready = true;
            return CallStatus::ok();
        }
        m_library.unload();
    }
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
    m_ibcnt = reinterpret_cast<IntFn>(m_library.resolve("ThreadIbcnt"));
    return m_sendIfc && m_send && m_ibonl && m_ibsta && m_iberr && (m_ibcntl || m_ibcnt);
}

CallStatus LibraryDriver::status() const
{
    const long count = m_ibcntl ? m_ibcntl() : m_ibcnt();
    return {m_ibsta(), m_iberr(), count};
}

CallStatus LibraryDriver::sendIfc(int board, std::chrono::milliseconds)
{
    m_sendIfc(board);
    return status();
}

CallStatus LibraryDriver::send(int board, int address, const QByteArray &data, int eotMode,
                               std::chrono::milliseconds)
{
    if (address < 0 || address > 30)
        return CallStatus::failure(EARG);
    const int eot = eotMode == ProgramEotNewlineWithEoi ? newlineEotFor(m_flavor) : eotMode;
    m_send(board, static_cast<unsigned short>(address), data.constData(), data.size(), eot);
    return status();
}

CallStatus LibraryDriver::ibonl(int descriptor, int value, std::chrono::milliseconds)
{
    m_ibonl(descriptor, value);
    return status();
}

std::unique_ptr<GpibDriver> makeLibraryDriver(const BoardSettings &settings)
{
    const QString path = settings.text(QStringLiteral("Library"));
    QStringList candidates = LibraryDriver::defaultCandidates();
    if (!path.isEmpty())
        candidates = {QDir(settings.folder).absoluteFilePath(path)};

    const QString flavor = settings.text(QStringLiteral("Flavor")).toLower();
    std::optional<LibraryDriver::Flavor> forced;
    if (flavor == QLatin1String("linux-gpib"))
        forced = LibraryDriver::Flavor::LinuxGpib;
    else if (flavor == QLatin1String("ni"))
        forced = LibraryDriver::Flavor::Ni488;
    else if (!flavor.isEmpty())
        return std::make_unique<FailingDriver>(EARG, QStringLiteral("bad Flavor"));
    return std::make_unique<LibraryDriver>(candidates, forced);
}

} // namespace gpib
