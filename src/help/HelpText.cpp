/*
 * Reads the help file up to a byte limit and splits it into decoded lines for the viewer and the
 * editor. The file is written back as one atomic replacement. Both readers share decodeLines. The
 * viewer folds every failure into a notice, while the editor gets a status it can act on.
 */
#include "HelpText.h"

#include "settings/AtomicFile.h"
#include "settings/BoundedFile.h"
#include "settings/TextLines.h"

namespace help {

namespace {

HelpFile decodeLines(const QByteArray &bytes)
{
    HelpFile help;
    // The encoding is detected once on the whole buffer and then used for every line, so all lines
    // decode the same way.
    help.encoding = detectEncoding(bytes);
    for (const QByteArray &line : text::splitLines(bytes))
        help.lines.append(decode(line, help.encoding));
    return help;
}

} // namespace

ViewerRead readForViewer(const QString &path)
{
    const text::BoundedRead read = text::readBounded(path, ViewerSizeLimit);
    // A missing file gives no lines and no notice, which shows as an empty list.
    if (read.status == text::FileStatus::Missing)
        return {};
    // Too large, not a regular file or unreadable: no lines, only the notice with the reason.
    if (read.status != text::FileStatus::Ok)
        return {{}, QStringLiteral("The help file %1 cannot be shown: %2.").arg(path, read.reason)};
    HelpFile help = decodeLines(read.bytes);
    // Example: 70000 lines keep the first 65536, followed by a notice naming the limit.
    if (help.lines.size() <= ViewerLineLimit)
        return {help.lines, {}};
    help.lines.resize(ViewerLineLimit);
    return {help.lines, QStringLiteral("The help file %1 has more than %2 lines; the rest is not "
                                       "shown.")
                            .arg(path)
                            .arg(ViewerLineLimit)};
}

EditorRead readForEditor(const QString &path, qint64 sizeLimit)
{
    using Status = EditorRead::Status;
    // A dangling link counts as missing: saving creates its target.
    const text::BoundedRead read = text::readBounded(path, sizeLimit);
    switch (read.status) {
    case text::FileStatus::Ok:
        return {Status::Loaded, decodeLines(read.bytes), {}};
    case text::FileStatus::Missing:
        return {Status::Missing, {}, {}};
    case text::FileStatus::TooLarge:
        return {Status::TooLarge, {}, {}};
    case text::FileStatus::NotRegular:
    case text::FileStatus::Unreadable:
        break;
    }
    // Both NotRegular and Unreadable reach this line and report the system's reason.
    return {Status::Unreadable, {}, read.reason};
}

QString writeHelpFile(const QString &path, const QString &text, Encoding encoding)
{
    const QString content = text + QStringLiteral("\r\n");
    std::optional<QByteArray> bytes = encode(content, encoding);
    // encode gives nothing when a character does not fit the encoding; UTF-8 then takes every
    // character.
    if (!bytes)
        bytes = encode(content, Encoding::Utf8);
    // An empty string means the write succeeded.
    return text::writeAtomically(path, *bytes);
}

bool writeHelpMarker(const QString &path)
{
    // Replaced whole rather than rewritten in place: whoever made the file before, and with
    // whatever mode, the new one is this user's with the folder's rules; a link is refused.
    return text::writeAtomically(path, "*** Korvane Test Guide ***\r\n").isEmpty();
}

} // namespace help
