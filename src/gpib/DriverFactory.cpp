/*
 * Turns a board's Driver= name and settings into a driver. The name is trimmed, lowered and looked
 * up in a fixed table of creators. Timeout= and Traffic= are checked before the creator runs, and
 * a valid Traffic= wraps the built driver in a TracingDriver. An unknown name or a bad setting
 * comes back as a failing driver, not null.
 */
#include "DriverFactory.h"

#include "BoardKeys.h"
#include "BusTrace.h"
#include "LanDrivers.h"
#include "LibraryDriver.h"
#include "SimulatedBoard.h"

#include <QDir>
#include <QMap>

namespace gpib {
namespace {

// Listeners= is a comma list such as "3, 5,12". Each part is trimmed and must be 0 to 30, or the
// whole board fails. So "3,,5" or "31" is refused, a repeated address counts once, and a blank
// value leaves the board's listeners as they are.
std::unique_ptr<GpibDriver> makeSimulated(const BoardSettings &settings)
{
    auto board = std::make_unique<SimulatedBoard>();
    const QString listeners = settings.text(key::Listeners);
    if (!listeners.trimmed().isEmpty()) {
        QSet<int> addresses;
        for (const QString &part : listeners.split(QLatin1Char(','))) {
            bool ok = false;
            const int address = part.trimmed().toInt(&ok);
            if (!ok || !isPrimaryAddress(address))
                return badSetting(settings, key::Listeners,
                                  QStringLiteral("addresses from 0 to 30, separated by commas"));
            addresses.insert(address);
        }
        board->setListeners(addresses);
    }
    return board;
}

QMap<QString, DriverCreator> &creators()
{
    // Built once, on first use. Its keys are lower case to match the lowered name in createDriver,
    // and the two LAN entries differ only in the kind they pass.
    static QMap<QString, DriverCreator> map{
        {QStringLiteral("simulated"), makeSimulated},
        {QStringLiteral("library"), makeLibraryDriver},
        {QStringLiteral("prologix"),
         [](const BoardSettings &s) { return makeLanDriver(LanDriver::Prologix, s); }},
        {QStringLiteral("vxi11"),
         [](const BoardSettings &s) { return makeLanDriver(LanDriver::Vxi11, s); }},
    };
    return map;
}

} // namespace

std::unique_ptr<GpibDriver> createDriver(const QString &name, const BoardSettings &settings)
{
    // " VXI11 " finds vxi11.
    const auto creator = creators().constFind(name.trimmed().toLower());
    if (creator == creators().constEnd())
        return std::make_unique<FailingDriver>(
            ENEB, QStringLiteral("Driver=%1 in group [Board%2] of GpibBoards.ini names no driver: "
                                 "it must be library, prologix, simulated or vxi11.")
                      .arg(name)
                      .arg(settings.board));
    const QString timeout = settings.text(key::Timeout);
    // The parsed value is not kept here; checking it first makes a bad Timeout= fail the board
    // whichever driver it names.
    if (!timeout.isEmpty() && !parseMilliseconds(timeout))
        return badSetting(settings, key::Timeout, milliseconds());
    std::optional<TraceFile> trace;
    if (const QString traffic = settings.text(key::Traffic); !traffic.isEmpty()) {
        trace = TraceFile::inFolder(settings.folder, traffic);
        // A value that inFolder rejects, such as one with a path, fails the board before any
        // driver is made.
        if (!trace)
            return badSetting(settings, key::Traffic,
                              QStringLiteral("a plain file name in the station folder, without "
                                             "a path"));
    }
    std::unique_ptr<GpibDriver> driver = (*creator)(settings);
    // Wrapped after creation, so one trace serves any kind of driver, including a failing one.
    if (trace)
        driver = std::make_unique<TracingDriver>(std::move(driver), *trace);
    return driver;
}

} // namespace gpib
