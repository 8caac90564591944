/*
 * Converts station file bytes to text and back in UTF-8 or Windows-1252. parseLineFile removes a
 * leading UTF-8 mark, picks one encoding for the rest by whether it is valid UTF-8, and splits it
 * into lines. LineFile then decodes each line on demand, and bytesFor hands back a line's original
 * bytes while its text is unchanged, so only edited lines are ever re-encoded.
 */
#include "TextCodec.h"

#include "TextLines.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace text {
namespace {

// Windows-1252 bytes 0x80-0x9F; the five unassigned ones keep their C1 code points (as
// Windows itself decodes them) so that every byte still comes back unchanged.
constexpr std::array<char16_t, 32> cp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points below 0x80 and from 0xA0 to 0xFF are their own byte; any other is looked up in the
// table, its index plus 0x80 giving the byte: U+20AC is at 0, so 0x80.
std::optional<char> cp1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (size_t i = 0; i < cp1252High.size(); ++i) {
        if (cp1252High[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

} // namespace

Encoding detectEncoding(const QByteArray &bytes)
{
    // Only whether decoding hit an error matters; the decoded text is discarded.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString ignored = decoder.decode(bytes);
    return decoder.hasError() ? Encoding::Windows1252 : Encoding::Utf8;
}

QString decode(const QByteArray &bytes, Encoding encoding)
{
    if (encoding == Encoding::Utf8) {
        // A byte-order mark stays in the text so that it is written back.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(bytes);
    }
    // Bytes 0x80-0x9F come from the table, and every other byte becomes the code point of the same
    // value: 0x80 gives U+20AC, 0xE9 gives U+00E9.
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += (byte >= 0x80 && byte < 0xA0) ? QChar(cp1252High[byte - 0x80]) : QChar(byte);
    }
    return text;
}

std::optional<QByteArray> encode(const QString &text, Encoding encoding)
{
    if (encoding == Encoding::Utf8) {
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return QByteArray(encoder.encode(text));
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    // One byte per UTF-16 unit; a character above U+FFFF arrives as two surrogate units that have
    // no byte, so encoding fails.
    for (const QChar c : text) {
        const auto byte = cp1252Byte(c.unicode());
        if (!byte)
            return std::nullopt;
        bytes += *byte;
    }
    return bytes;
}

QString encodingName(Encoding encoding)
{
    return encoding == Encoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Windows-1252");
}

std::optional<QByteArray> LineFile::bytesFor(qsizetype line, const QString &newText) const
{
    // A line past the end of the file has no stored bytes and is always encoded.
    if (line < lines.size() && text(line) == newText)
        return lines.at(line);
    return encode(newText, encoding);
}

LineFile parseLineFile(const QByteArray &content)
{
    LineFile file;
    file.byteOrderMark = content.startsWith(Utf8ByteOrderMark);
    const QByteArray body = file.byteOrderMark ? content.mid(Utf8ByteOrderMark.size()) : content;
    file.encoding = detectEncoding(body);
    file.lines = splitLines(body);
    return file;
}

} // namespace text
