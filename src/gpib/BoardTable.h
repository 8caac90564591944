#pragma once

#include "DriverFactory.h"
#include "GpibBinding.h"

#include <map>
#include <memory>

namespace gpib {

// The board table GpibBoards.ini of the station folder: which driver serves each board index.
// Drivers are kept between loads (an adapter keeps its connection) and rebuilt only when
// their group of the file changes.
class BoardTable
{
public:
    explicit BoardTable(QString folder);

    // Reads the file again; called once per load so that edits apply without a restart.
    // A missing file means no entries; a file that cannot be read leaves the table as it was
    // and gives the message to show.
    QString reload();
    BoardDriver driverFor(int board);

    // Puts a driver of the caller's in place of whatever the file says for this board.
    void setOverride(int board, GpibDriver *driver) { m_overrides[board] = driver; }

    static QString fileName() { return QStringLiteral("GpibBoards.ini"); }

private:
    QString refusedLibraries(const QString &path) const;

    struct Entry
    {
        QVariantMap values;
        std::unique_ptr<GpibDriver> driver;
    };

    QString m_folder;
    std::map<int, QVariantMap> m_table;
    std::map<int, Entry> m_entries;
    std::map<int, GpibDriver *> m_overrides;
};

} // namespace gpib
