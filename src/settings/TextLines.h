#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace text {

// Splits file content into lines. A line ends at CR LF, at a lone CR or at a lone LF (files
// edited on Linux end lines with LF alone). A line end at the very end of the content starts
// no further line, so empty content has no lines and a lone CR LF has one empty line.
QList<QByteArray> splitLines(const QByteArray &content);

// The text up to its first CR or LF: what a one-line box takes of pasted or dropped text.
QString firstLine(const QString &text);

// Joins lines with CR LF after each one, as this program always writes them.
QByteArray joinLinesCrLf(const QList<QByteArray> &lines);

} // namespace text
