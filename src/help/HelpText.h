#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace help {

// Help files come from Windows stations in an 8-bit code page, or from Linux in UTF-8.
enum class Encoding { Utf8, Windows1252 };

Encoding detectEncoding(const QByteArray &bytes);
QString decode(const QByteArray &bytes, Encoding encoding);
// Nothing when a character has no byte in that encoding.
std::optional<QByteArray> encode(const QString &text, Encoding encoding);

constexpr qint64 EditorSizeLimit = 65000;

struct HelpFile
{
    QStringList lines;
    Encoding encoding = Encoding::Utf8;
};

// Reads the help file as lines; nothing when it is missing or cannot be read.
std::optional<HelpFile> readHelpFile(const QString &path);

// Writes text plus a final CR LF atomically, in the given encoding when every character
// fits it and in UTF-8 otherwise. Returns the system's reason on failure.
QString writeHelpFile(const QString &path, const QString &text, Encoding encoding);

// Rewrites HelpModuleItem.ini with its one line; false when it cannot be written.
bool writeHelpMarker(const QString &path);

} // namespace help
