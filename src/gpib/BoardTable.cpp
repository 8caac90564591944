#include "BoardTable.h"

#include "BoardKeys.h"
#include "TrustedLibrary.h"
#include "settings/BoundedFile.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryFile>

#include <optional>

namespace gpib {

BoardTable::BoardTable(QString folder) : m_folder(std::move(folder)) {}

namespace {

// QSettings reads only named files, so the bytes read within the bound go through a private
// copy; the station's file itself is never handed to it.
// Empty when no copy could be made (a full temporary folder): the table is then unknown.
std::optional<std::map<int, QVariantMap>> parseBoards(const QByteArray &bytes)
{
    std::map<int, QVariantMap> table;
    QTemporaryFile copy;
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return std::nullopt;
    QSettings ini(copy.fileName(), QSettings::IniFormat);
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
        table[board] = values;
    }
    return table;
}

// QSettings turns a value written as @Variant(...), @DateTime(...) or @ByteArray(...) into an
// object read from a binary stream (an image among them, through the image decoders), a
// backslash escape can spell the '@', and a quoted value may run over lines that look like
// comments. No board setting is written with either character, and anyone of the station may
// write this file: a table holding one is refused before QSettings sees it.
std::optional<int> lineQSettingsWouldDecode(const QByteArray &bytes)
{
    int number = 0;
    QByteArray lines = bytes;
    lines.replace("\r\n", "\n").replace('\r', '\n');
    for (const QByteArray &line : lines.split('\n')) {
        ++number;
        if (line.contains('@') || line.contains('\\'))
            return number;
    }
    return std::nullopt;
}

} // namespace

QString BoardTable::reload()
{
    const QString path = QDir(m_folder).filePath(fileName());
    const text::BoundedRead read = text::readBounded(path, text::SettingsFileLimit);
    if (read.status == text::FileStatus::Missing) {
        m_table.clear();
        return {};
    }
    if (read.status != text::FileStatus::Ok)
        return QStringLiteral("The board table %1 cannot be read: %2.").arg(path, read.reason);
    if (const auto line = lineQSettingsWouldDecode(read.bytes))
        return QStringLiteral("The board table %1 cannot be read: line %2 holds '@' or '\\', "
                              "which no board setting uses. Remove them from the line.")
            .arg(path)
            .arg(*line);
    auto table = parseBoards(read.bytes);
    if (!table)
        return QStringLiteral("The board table %1 cannot be read: no copy of it could be made "
                              "in the temporary folder %2.")
            .arg(path, QDir::tempPath());
    m_table = std::move(*table);
    return refusedLibraries(path);
}

// A library the table may not make the program load stops every load until it is mended,
// with the reason; the driver built from it would only fail with ENEB.
QString BoardTable::refusedLibraries(const QString &path) const
{
    for (const auto &[board, values] : m_table) {
        const BoardSettings settings{board, values, m_folder};
        const QString library = settings.text(key::Library);
        if (library.isEmpty() ||
            settings.text(key::Driver, QStringLiteral("library")).trimmed().toLower() !=
                QLatin1String("library"))
            continue;
        if (const LibraryChoice choice = trustedLibrary(library, m_folder);
            !choice.refusal.isEmpty())
            return QStringLiteral("The board table %1, [Board%2]: %3")
                .arg(path)
                .arg(board)
                .arg(choice.refusal);
    }
    return {};
}

BoardDriver BoardTable::driverFor(int board)
{
    if (const auto over = m_overrides.find(board); over != m_overrides.end())
        return {over->second, DefaultTimeout};

    const auto found = m_table.find(board);
    const QVariantMap values = found == m_table.end() ? QVariantMap{} : found->second;
    BoardSettings settings{board, values, m_folder};

    Entry &entry = m_entries[board];
    if (!entry.driver || entry.values != values) {
        entry.values = values;
        entry.driver =
            createDriver(settings.text(key::Driver, QStringLiteral("library")), settings);
    }
    // A bad Timeout= made the driver one that fails every call and says why.
    const auto timeout = parseMilliseconds(settings.text(key::Timeout));
    return {entry.driver.get(), timeout.value_or(DefaultTimeout)};
}

} // namespace gpib
