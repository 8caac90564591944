#pragma once

#include "settings/TextCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace help {

using text::decode;
using text::detectEncoding;
using text::encode;
using text::Encoding;

constexpr qint64 EditorSizeLimit = 65000;

struct HelpFile
{
    QStringList lines;
    Encoding encoding = Encoding::Utf8;
};

// The viewer shows at most this much; a larger file is refused, further lines are left out.
constexpr qint64 ViewerSizeLimit = 1 << 20;
constexpr qsizetype ViewerLineLimit = 65536;

// The help file as the viewer shows it: no lines when it is missing, and a notice to show
// after the lines when it cannot be read or is over a limit.
struct ViewerRead
{
    QStringList lines;
    QString notice;
};
ViewerRead readForViewer(const QString &path);

// The help file as the editor finds it at one moment: read whole when it is at most
// `sizeLimit` bytes long. Reading stops one byte past the limit.
struct EditorRead
{
    enum class Status { Loaded, Missing, Unreadable, TooLarge };
    Status status = Status::Missing;
    HelpFile file;  // when Loaded
    QString reason; // when Unreadable: the system's reason
};
EditorRead readForEditor(const QString &path, qint64 sizeLimit);

// Writes text plus a final CR LF atomically, in the given encoding when every character
// fits it and in UTF-8 otherwise. Returns the system's reason on failure.
QString writeHelpFile(const QString &path, const QString &text, Encoding encoding);

// Rewrites HelpModuleItem.ini with its one line; false when it cannot be written.
bool writeHelpMarker(const QString &path);

} // namespace help
