#pragma once

#include <QByteArray>
#include <QString>

namespace text {

// Replaces a file in the station folder as a whole (station::replaceInFolder): never through
// a link, with the folder's rules. The bytes go to a new
// file that is renamed over the old one only once all of them are on disk. Returns the
// system's reason on failure, or an empty text.
QString writeAtomically(const QString &path, const QByteArray &content);

enum class Creation { Created, Exists, Failed };
struct CreationResult
{
    Creation outcome = Creation::Failed;
    QString reason; // when Failed
};

// Gives the complete file at `finished` the name `path` unless a file of that name exists
// at that moment (a hard link, which never replaces). `finished` itself stays.
CreationResult linkIfAbsent(const QString &finished, const QString &path);

// Creates `path` holding `content` only if no file of that name exists at the moment of
// creation. The bytes are written to a temporary file beside it first, so the name never
// shows a partial file, and nothing is left behind when the creation fails.
CreationResult createIfAbsent(const QString &path, const QByteArray &content);

} // namespace text
