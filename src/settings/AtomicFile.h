#pragma once

#include <QByteArray>
#include <QString>

namespace text {

// Replaces a file's whole content, or leaves the old file untouched: the bytes go to a new
// file that is renamed over the old one only once all of them are on disk. Returns the
// system's reason on failure, or an empty text.
QString writeAtomically(const QString &path, const QByteArray &content);

} // namespace text
