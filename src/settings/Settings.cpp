#include "Settings.h"

#include "AtomicFile.h"
#include "BoundedFile.h"
#include "NumberText.h"
#include "StationFiles.h"
#include "TextLines.h"

#include <cmath>

namespace settings {
namespace {

// The parsed file, or no file and a message naming the path and why it could not be read.
struct FileLines
{
    std::optional<text::LineFile> file;
    QString error;
};

FileLines readLines(const QString &path)
{
    // Reads are capped at SettingsFileLimit, the same limit saveSettings checks, so whatever this
    // program saves can be read back.
    const text::BoundedRead read = text::readBounded(path, text::SettingsFileLimit);
    if (read.status != text::FileStatus::Ok)
        return {std::nullopt,
                QStringLiteral("The settings file %1 cannot be read: %2.\nRestore it, or run "
                               "the station set-up (korvanetest-setup), which creates missing "
                               "files with their defaults.")
                    .arg(path, read.reason)};
    return {text::parseLineFile(read.bytes), {}};
}

// Indexed like valueLines: entries 0-2 are board indices, 3-5 primary addresses and 6 the
// password, so both must keep this order.
const char *const lineNames[] = {"the board index of interface 1",
                                 "the board index of interface 2",
                                 "the board index of interface 3",
                                 "the primary address of interface 1",
                                 "the primary address of interface 2",
                                 "the primary address of interface 3",
                                 "the password"};

// The seven text lines in file order; settingsFileContent writes the int card state itself.
QStringList valueLines(const StationSettings &values)
{
    QStringList lines;
    for (const QString &text : values.boardIndex)
        lines.append(text);
    for (const QString &text : values.primaryAddress)
        lines.append(text);
    lines.append(values.password);
    return lines;
}

} // namespace

bool isNumeric(const QString &text)
{
    // Only ASCII blanks are skipped. " 1.5e3 " passes; "1e" fails because the incomplete exponent
    // adds nothing and "e" is left over; "." and the empty text fail because no digit is found.
    QStringView rest = QStringView(text).mid(text::blankLength(text));
    const qsizetype number = text::numberLength(rest, u"eE");
    if (number == 0)
        return false;
    rest = rest.mid(number);
    return text::blankLength(rest) == rest.size();
}

std::optional<int> parseCardState(const QString &line)
{
    if (!isNumeric(line))
        return std::nullopt;
    // isNumeric has already checked the form, and floor drops the fraction: "1.9" gives 1 and
    // "2.7" gives 2, while "-0.5" floors to -1 and is refused, as is 3.
    const double whole = std::floor(line.trimmed().toDouble());
    if (whole < 0.0 || whole > 2.0)
        return std::nullopt;
    return static_cast<int>(whole);
}

Loaded<QString> readDatabasePath(const QString &folder)
{
    const QString path = station::path(folder, station::positionFile);
    const FileLines read = readLines(path);
    if (!read.file)
        return {std::nullopt, read.error};
    // Only the first line is used; any further lines are ignored.
    if (read.file->lines.isEmpty())
        return {std::nullopt,
                QStringLiteral("The settings file %1 is empty. Its first line must name the "
                               "test database file.")
                    .arg(path)};
    return {read.file->text(0), {}};
}

Loaded<SettingsFile> readSettingsFile(const QString &folder)
{
    const QString path = station::path(folder, station::paramsFile);
    const FileLines read = readLines(path);
    if (!read.file)
        return {std::nullopt, read.error};
    const text::LineFile &file = *read.file;
    // Lines past the eighth are accepted but ignored, and a save writes only eight lines, so they
    // are lost on the next save.
    if (file.lines.size() < 8)
        return {std::nullopt,
                QStringLiteral("The settings file %1 has %2 lines; it needs 8 (three board "
                               "indices, three primary addresses, the password, the card flag).")
                    .arg(path)
                    .arg(file.lines.size())};
    StationSettings values;
    // Every line is decoded in the one encoding detected for the whole file; board i and address i
    // sit three lines apart.
    for (size_t i = 0; i < 3; ++i) {
        values.boardIndex[i] = file.text(qsizetype(i));
        values.primaryAddress[i] = file.text(qsizetype(i) + 3);
    }
    values.password = file.text(6);
    const auto card = parseCardState(file.text(7));
    if (!card)
        return {std::nullopt,
                QStringLiteral("Line 8 of the settings file %1 holds \"%2\"; it must be the card "
                               "flag 0 (no GPIB card), 1 (card installed) or 2.")
                    .arg(path, file.text(7))};
    values.cardState = *card;
    return {SettingsFile{values, file}, {}};
}

std::optional<QByteArray> settingsFileContent(const StationSettings &values,
                                              const text::LineFile &asRead, QString *error)
{
    const QStringList texts = valueLines(values);
    QList<QByteArray> lines;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // An unchanged line keeps its stored bytes, so only a changed line can fail: a
        // Windows-1252 file given a character outside that code page. `error` must not be null.
        const auto bytes = asRead.bytesFor(i, texts.at(i));
        if (!bytes) {
            *error = QStringLiteral("%1 holds a character that %2, the encoding of the file, "
                                    "cannot store")
                         .arg(QLatin1String(lineNames[i]), text::encodingName(asRead.encoding));
            return std::nullopt;
        }
        lines.append(*bytes);
    }
    lines.append(' ' + QByteArray::number(values.cardState) + ' ');
    return (asRead.byteOrderMark ? text::Utf8ByteOrderMark : QByteArray()) +
           text::joinLinesCrLf(lines);
}

QByteArray settingsFileContent(const StationSettings &values)
{
    // An empty LineFile means UTF-8, no mark and no lines, so every value is encoded as UTF-8,
    // which always yields bytes; the dereference never meets an empty result.
    QString unused;
    return *settingsFileContent(values, text::LineFile{}, &unused); // UTF-8 holds any text
}

QString saveSettings(const QString &folder, const StationSettings &values,
                     const text::LineFile &asRead)
{
    QString error;
    const auto content = settingsFileContent(values, asRead, &error);
    if (!content)
        return error;
    // A file the next start would refuse to read must never be written.
    if (content->size() > text::SettingsFileLimit)
        return QStringLiteral("it would be %1 bytes long, more than the %2 bytes the program "
                              "reads back")
            .arg(content->size())
            .arg(text::SettingsFileLimit);
    // Both refusals above return before anything touches the disk.
    return text::writeAtomically(station::path(folder, station::paramsFile), *content);
}

QString saveSettings(const QString &folder, const StationSettings &values)
{
    return saveSettings(folder, values, text::LineFile{});
}

} // namespace settings
