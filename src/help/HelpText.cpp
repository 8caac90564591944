#include "HelpText.h"

#include "settings/AtomicFile.h"
#include "settings/TextLines.h"

#include <QFile>
#include <QFileInfo>

namespace help {

namespace {

HelpFile decodeLines(const QByteArray &bytes)
{
    HelpFile help;
    help.encoding = detectEncoding(bytes);
    for (const QByteArray &line : text::splitLines(bytes))
        help.lines.append(decode(line, help.encoding));
    return help;
}

} // namespace

std::optional<HelpFile> readHelpFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeLines(file.readAll());
}

EditorRead readForEditor(const QString &path, qint64 sizeLimit)
{
    using Status = EditorRead::Status;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A dangling link counts as missing: saving creates its target.
        if (!QFileInfo::exists(path))
            return {Status::Missing, {}, {}};
        return {Status::Unreadable, {}, file.errorString()};
    }
    const QByteArray bytes = file.read(sizeLimit + 1);
    if (file.error() != QFileDevice::NoError)
        return {Status::Unreadable, {}, file.errorString()};
    if (bytes.size() > sizeLimit)
        return {Status::TooLarge, {}, {}};
    return {Status::Loaded, decodeLines(bytes), {}};
}

QString writeHelpFile(const QString &path, const QString &text, Encoding encoding)
{
    const QString content = text + QStringLiteral("\r\n");
    std::optional<QByteArray> bytes = encode(content, encoding);
    if (!bytes)
        bytes = encode(content, Encoding::Utf8);
    return text::writeAtomically(path, *bytes);
}

bool writeHelpMarker(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write("*** Korvane Test Guide ***\r\n") > 0;
}

} // namespace help
