#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace text {

// Station files come from Windows stations in their 8-bit code page, or from Linux in UTF-8.
enum class Encoding { Utf8, Windows1252 };

// UTF-8 when the bytes are valid UTF-8, else Windows-1252, which can decode any byte.
Encoding detectEncoding(const QByteArray &bytes);
// Both decodings keep every byte: encoding the text again gives the same bytes back.
QString decode(const QByteArray &bytes, Encoding encoding);
// Nothing when a character has no byte in that encoding.
std::optional<QByteArray> encode(const QString &text, Encoding encoding);
QString encodingName(Encoding encoding);

inline const QByteArray Utf8ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// A text file as lines, with what it takes to write a line back exactly as it was read.
struct LineFile
{
    Encoding encoding = Encoding::Utf8; // decided once for the whole file
    bool byteOrderMark = false;         // a UTF-8 byte-order mark before the first line
    QList<QByteArray> lines;            // without line ends and without the mark

    QString text(qsizetype line) const { return decode(lines.at(line), encoding); }
    // The bytes the line had when its text is unchanged, else the text in the file's
    // encoding; nothing when that encoding cannot hold the text.
    std::optional<QByteArray> bytesFor(qsizetype line, const QString &text) const;
};

LineFile parseLineFile(const QByteArray &content);

} // namespace text
