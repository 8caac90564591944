/*
 * Turns board-table text into a PrologixPort and builds the bytes sent to a Prologix-compatible
 * adapter. PrologixPort::parse tells a serial device from a host by how the text starts, and hands
 * host text to parseHost, which splits off the port and passes bracketed text to parseBracketed.
 * prologixDataLine escapes data with prologixEscape and adds the line ends, while prologixPieces
 * cuts unescaped data into pieces of at most AdapterLineBytes. adapterKindFromVersion and
 * primaryAddressFromReply read the adapter's answers.
 */
#include "PrologixProtocol.h"

#include "GpibStatus.h"

#include <QHostAddress>

namespace gpib {
namespace {

constexpr char Esc = 0x1B;

std::optional<quint16> portNumber(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    // Accepts 1 to 65535 only: "0", an empty string or text such as "12ab" gives nothing.
    if (!ok || number <= 0 || number > 65535)
        return std::nullopt;
    return static_cast<quint16>(number);
}

bool isSerialName(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) ||
           text.startsWith(QLatin1String("COM"), Qt::CaseInsensitive);
}

// "[addr]" or "[addr]:port": the brackets keep an IPv6 address's colons apart from the port.
std::optional<PrologixPort> parseBracketed(const QString &text)
{
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    PrologixPort port;
    // For "[::1]:5025" close is 4, so host is "::1" and rest is ":5025", giving port 5025;
    // anything after the bracket other than a colon and a valid port refuses the whole text.
    port.host = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (!rest.isEmpty()) {
        const auto number =
            rest.startsWith(QLatin1Char(':')) ? portNumber(rest.mid(1)) : std::nullopt;
        if (!number)
            return std::nullopt;
        port.port = *number;
    }
    if (QHostAddress(port.host).protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return port;
}

std::optional<PrologixPort> parseHost(const QString &text)
{
    if (text.startsWith(QLatin1Char('[')))
        return parseBracketed(text);
    PrologixPort port;
    port.host = text;
    // A bare IPv6 address has no port. QHostAddress reads only up to a NUL, so "1<NUL>::1"
    // would pass as an IPv4 address if any address were accepted.
    if (text.count(QLatin1Char(':')) > 1)
        return QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol ? std::optional(port)
                                                                              : std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const auto number = portNumber(text.mid(colon + 1));
        if (!number)
            return std::nullopt;
        port.host = text.left(colon);
        port.port = *number;
    }
    return port.host.isEmpty() ? std::nullopt : std::optional(port);
}

} // namespace

std::optional<PrologixPort> PrologixPort::parse(const QString &text, const QString &baud)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text starting with '/' or "COM" (in any case) is a serial device; everything else is taken
    // as a host.
    if (!isSerialName(trimmed))
        return parseHost(trimmed);
    PrologixPort port;
    port.serial = true;
    port.device = trimmed;
    // An empty baud keeps the default 115200; a zero, negative or non-numeric one refuses the
    // whole port.
    if (!baud.isEmpty()) {
        bool ok = false;
        port.baud = baud.toInt(&ok);
        if (!ok || port.baud <= 0)
            return std::nullopt;
    }
    return port;
}

QByteArray prologixEscape(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char c : data) {
        // Each special byte gets one ESC before it: "a+b" becomes a, ESC, +, b.
        if (c == '\r' || c == '\n' || c == Esc || c == '+')
            out += Esc;
        out += c;
    }
    return out;
}

QByteArray prologixDataLine(const QByteArray &data, int eotMode)
{
    QByteArray line = prologixEscape(data);
    // The ESC LF pair is appended after escaping, so the linefeed reaches the bus as data: "AB" in
    // this mode gives A, B, ESC, LF, LF, and empty data gives ESC, LF, LF.
    if (eotMode == ProgramEotNewlineWithEoi)
        line += QByteArray("\x1B\n", 2);
    // Empty data in any other mode yields no line at all, not a bare linefeed.
    if (line.isEmpty())
        return {};
    return line + '\n';
}

QList<QByteArray> prologixPieces(const QByteArray &data, int eotMode)
{
    const QByteArray all = eotMode == ProgramEotNewlineWithEoi ? data + '\n' : data;
    QList<QByteArray> pieces;
    // 300 bytes give pieces of 127, 127 and 46; 127 bytes in newline mode become 128, so the last
    // piece holds the linefeed alone.
    for (qsizetype at = 0; at < all.size(); at += AdapterLineBytes)
        pieces << all.mid(at, AdapterLineBytes);
    return pieces;
}

AdapterKind adapterKindFromVersion(const QByteArray &line)
{
    // The AR488 test is case-sensitive and runs first, so a line naming both is taken as AR488;
    // "prologix" is matched in any case.
    if (line.contains("AR488"))
        return AdapterKind::Ar488;
    if (line.toLower().contains("prologix"))
        return AdapterKind::Prologix;
    return AdapterKind::Unknown;
}

std::optional<int> primaryAddressFromReply(const QByteArray &line)
{
    // Keeps the text before the first space, then the text before the first comma: " 5,96" gives
    // "5", while "Invalid parameter" gives "Invalid", which fails toInt.
    const QByteArray first = line.trimmed().split(' ').value(0).split(',').value(0);
    bool ok = false;
    const int address = first.toInt(&ok);
    if (!ok || !isPrimaryAddress(address))
        return std::nullopt;
    return address;
}

} // namespace gpib
