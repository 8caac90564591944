// What every driver reads from its board's group: kept apart from the factory so that the
// LAN and serial drivers' module carries these and nothing else of the program.
#include "DriverFactory.h"

namespace gpib {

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

QString milliseconds()
{
    return QStringLiteral("a whole number of milliseconds from 1 to 3600000");
}

} // namespace gpib
