#include "BoardTable.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace gpib {

BoardTable::BoardTable(QString folder) : m_folder(std::move(folder)) {}

void BoardTable::reload()
{
    m_table.clear();
    const QString path = QDir(m_folder).filePath(fileName());
    if (!QFileInfo::exists(path))
        return;
    QSettings ini(path, QSettings::IniFormat);
    for (const QString &group : ini.childGroups()) {
        if (!group.startsWith(QLatin1String("Board"), Qt::CaseInsensitive))
            continue;
        bool ok = false;
        const int board = group.mid(5).toInt(&ok);
        if (!ok)
            continue;
        ini.beginGroup(group);
        QVariantMap values;
        for (const QString &key : ini.childKeys())
            values.insert(key, ini.value(key));
        ini.endGroup();
        m_table[board] = values;
    }
}

BoardDriver BoardTable::driverFor(int board)
{
    if (const auto over = m_overrides.find(board); over != m_overrides.end())
        return {over->second, defaultTimeout};

    const auto found = m_table.find(board);
    const QVariantMap values = found == m_table.end() ? QVariantMap{} : found->second;
    BoardSettings settings{board, values, m_folder};

    Entry &entry = m_entries[board];
    if (!entry.driver || entry.values != values) {
        entry.values = values;
        entry.driver = createDriver(
            settings.text(QStringLiteral("Driver"), QStringLiteral("library")), settings);
    }
    bool ok = false;
    const int ms = settings.text(QStringLiteral("Timeout")).toInt(&ok);
    const auto timeout = ok && ms > 0 ? std::chrono::milliseconds(ms) : defaultTimeout;
    return {entry.driver.get(), timeout};
}

} // namespace gpib
