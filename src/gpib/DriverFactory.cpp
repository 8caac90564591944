#include "DriverFactory.h"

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
    const QString listeners = settings.text(QStringLiteral("Listeners"));
    if (!listeners.trimmed().isEmpty()) {
        QSet<int> addresses;
        for (const QString &part : listeners.split(QLatin1Char(','))) {
            bool ok = false;
            const int address = part.trimmed().toInt(&ok);
            if (!ok || address < 0 || address > 30)
                return std::make_unique<FailingDriver>(EARG, QStringLiteral("bad Listeners"));
            addresses.insert(address);
        }
        board->setListeners(addresses);
    }
    const QString traffic = settings.text(QStringLiteral("Traffic"));
    if (!traffic.isEmpty())
        board->setTrafficFile(QDir(settings.folder).absoluteFilePath(traffic));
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

std::unique_ptr<GpibDriver> createDriver(const QString &name, const BoardSettings &settings)
{
    const auto creator = creators().constFind(name.trimmed().toLower());
    if (creator == creators().constEnd())
        return std::make_unique<FailingDriver>(ENEB, QStringLiteral("unknown driver ") + name);
    return (*creator)(settings);
}

} // namespace gpib
