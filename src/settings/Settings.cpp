#include "Settings.h"

#include "AtomicFile.h"
#include "StationFiles.h"
#include "TextLines.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>

namespace settings {
namespace {

struct FileLines
{
    std::optional<QList<QByteArray>> lines;
    QString error;
};

FileLines readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt,
                QStringLiteral("The settings file %1 cannot be read: %2.\nRestore it, or run "
                               "the station set-up (korvanetest-setup), which creates missing "
                               "files with their defaults.")
                    .arg(path, file.errorString())};
    return {text::splitLines(file.readAll()), {}};
}

QString decode(const QByteArray &line)
{
    return QString::fromLocal8Bit(line);
}

} // namespace

bool isNumeric(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    return pattern.match(text).hasMatch();
}

std::optional<int> parseCardState(const QString &line)
{
    if (!isNumeric(line))
        return std::nullopt;
    const double whole = std::floor(line.trimmed().toDouble());
    if (whole < 0.0 || whole > 2.0)
        return std::nullopt;
    return static_cast<int>(whole);
}

Loaded<QString> readDatabasePath(const QString &folder)
{
    const QString path = station::path(folder, station::positionFile);
    const FileLines read = readLines(path);
    if (!read.lines)
        return {std::nullopt, read.error};
    if (read.lines->isEmpty())
        return {std::nullopt,
                QStringLiteral("The settings file %1 is empty. Its first line must name the "
                               "test database file.")
                    .arg(path)};
    return {decode(read.lines->first()), {}};
}

Loaded<StationSettings> loadSettings(const QString &folder)
{
    const QString path = station::path(folder, station::paramsFile);
    const FileLines read = readLines(path);
    if (!read.lines)
        return {std::nullopt, read.error};
    const QList<QByteArray> &lines = *read.lines;
    if (lines.size() < 8)
        return {std::nullopt,
                QStringLiteral("The settings file %1 has %2 lines; it needs 8 (three board "
                               "indices, three primary addresses, the password, the card flag).")
                    .arg(path)
                    .arg(lines.size())};
    StationSettings values;
    for (size_t i = 0; i < 3; ++i) {
        values.boardIndex[i] = decode(lines.at(qsizetype(i)));
        values.primaryAddress[i] = decode(lines.at(qsizetype(i) + 3));
    }
    values.password = decode(lines.at(6));
    const auto card = parseCardState(decode(lines.at(7)));
    if (!card)
        return {std::nullopt,
                QStringLiteral("Line 8 of the settings file %1 holds \"%2\"; it must be the card "
                               "flag 0 (no GPIB card), 1 (card installed) or 2.")
                    .arg(path, decode(lines.at(7)))};
    values.cardState = *card;
    return {values, {}};
}

QByteArray settingsFileContent(const StationSettings &values)
{
    QList<QByteArray> lines;
    for (const QString &text : values.boardIndex)
        lines.append(text.toLocal8Bit());
    for (const QString &text : values.primaryAddress)
        lines.append(text.toLocal8Bit());
    lines.append(values.password.toLocal8Bit());
    lines.append(' ' + QByteArray::number(values.cardState) + ' ');
    return text::joinLinesCrLf(lines);
}

QString saveSettings(const QString &folder, const StationSettings &values)
{
    return text::writeAtomically(station::path(folder, station::paramsFile),
                                 settingsFileContent(values));
}

} // namespace settings
