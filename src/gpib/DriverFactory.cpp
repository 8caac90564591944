#include "DriverFactory.h"

#include "BoardKeys.h"
#include "BusTrace.h"
#include "LibraryDriver.h"
#include "PrologixDriver.h"
#include "SimulatedBoard.h"
#include "Vxi11Driver.h"

#include <QDir>
#include <QMap>

namespace gpib {
namespace {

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
    static QMap<QString, DriverCreator> map{
        {QStringLiteral("simulated"), makeSimulated},
        {QStringLiteral("library"), makeLibraryDriver},
        {QStringLiteral("prologix"), makePrologixDriver},
        {QStringLiteral("vxi11"), makeVxi11Driver},
    };
    return map;
}

} // namespace

QString BoardSettings::text(const QString &key, const QString &fallback) const
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value().toStringList().join(QLatin1Char(','));
    }
    return fallback;
}

std::unique_ptr<GpibDriver> badSetting(const BoardSettings &settings, const QString &key,
                                       const QString &expected)
{
    return std::make_unique<FailingDriver>(
        EARG, QStringLiteral("%1=%2 in group [Board%3] of GpibBoards.ini is not valid: it must "
                             "be %4.")
                  .arg(key, settings.text(key))
                  .arg(settings.board)
                  .arg(expected));
}

std::optional<std::chrono::milliseconds> parseMilliseconds(const QString &text)
{
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok);
    if (!ok || ms <= 0 || ms > 3600000)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::unique_ptr<GpibDriver> createDriver(const QString &name, const BoardSettings &settings)
{
    const auto creator = creators().constFind(name.trimmed().toLower());
    if (creator == creators().constEnd())
        return std::make_unique<FailingDriver>(
            ENEB, QStringLiteral("Driver=%1 in group [Board%2] of GpibBoards.ini names no driver: "
                                 "it must be library, prologix, simulated or vxi11.")
                      .arg(name)
                      .arg(settings.board));
    const QString timeout = settings.text(key::Timeout);
    if (!timeout.isEmpty() && !parseMilliseconds(timeout))
        return badSetting(settings, key::Timeout, milliseconds());
    std::optional<TraceFile> trace;
    if (const QString traffic = settings.text(key::Traffic); !traffic.isEmpty()) {
        trace = TraceFile::inFolder(settings.folder, traffic);
        if (!trace)
            return badSetting(settings, key::Traffic,
                              QStringLiteral("a plain file name in the station folder, without "
                                             "a path"));
    }
    std::unique_ptr<GpibDriver> driver = (*creator)(settings);
    if (trace)
        driver = std::make_unique<TracingDriver>(std::move(driver), *trace);
    return driver;
}

QString milliseconds()
{
    return QStringLiteral("a whole number of milliseconds from 1 to 3600000");
}

} // namespace gpib
