/*
 * Splits file bytes into lines at CR LF, lone CR or lone LF, and joins lines with CR LF after
 * each, so a file with mixed line ends is saved with CR LF throughout.
 */
#include "TextLines.h"

namespace text {

QList<QByteArray> splitLines(const QByteArray &content)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype size = content.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = content.at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines.append(content.mid(start, i - start));
        // A CR directly followed by LF ends a single line: "a\r\r\nb" gives "a", "" and "b".
        if (c == '\r' && i + 1 < size && content.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    // Text after the last line end is still a line, even without an end of its own.
    if (start < size)
        lines.append(content.mid(start));
    return lines;
}

QString firstLine(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\r') || text.at(i) == QLatin1Char('\n'))
            return text.left(i);
    }
    return text;
}

QByteArray joinLinesCrLf(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + "\r\n";
    return out;
}

} // namespace text
