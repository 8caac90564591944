#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace gpib {

// Where a Prologix-compatible controller is reached: "host[:port]", "[ipv6]:port" or a bare
// IPv6 address (TCP, port 1234 if omitted), or a serial device path ("/dev/ttyUSB0", "COM3").
struct PrologixPort
{
    bool serial = false;
    QString host;
    quint16 port = 1234;
    QString device;
    qint32 baud = 115200;

    static std::optional<PrologixPort> parse(const QString &text, const QString &baud);
};

// Escapes CR, LF, ESC and '+' with ESC, so that data bytes never read as adapter commands.
QByteArray prologixEscape(const QByteArray &data);

// The bytes that put one data message on the bus with the adapter set to ++eos 3 (append
// nothing) and ++eoi 1 (EOI on the last byte). For the program's newline mode the linefeed
// travels as escaped data, so it is the last byte and carries EOI even when the data is empty.
// Empty when nothing is to reach the bus: the adapter discards an empty line.
QByteArray prologixDataLine(const QByteArray &data, int eotMode);

// The most data bytes one line may carry: an AR488 parses a line into a buffer of 128 bytes
// (PBSIZE) and puts a full buffer on the bus at once, with EOI and its terminator, before the
// line has ended. ESC bytes are not stored there, so the bound is on unescaped bytes.
constexpr qsizetype AdapterLineBytes = 127;

// The data of one Send cut into lines of at most AdapterLineBytes, before escaping: for the
// program's newline mode the linefeed is the last byte of the last piece. Empty when nothing
// is to reach the bus.
QList<QByteArray> prologixPieces(const QByteArray &data, int eotMode);

// Which firmware answered ++ver: a Prologix saves its settings to EEPROM on every change
// unless told not to, an AR488 saves once for any ++savecfg.
enum class AdapterKind { Unknown, Prologix, Ar488 };
AdapterKind adapterKindFromVersion(const QByteArray &line);

// The primary address in an adapter's reply to "++addr" ("5", "5 96", "5,96"); nothing when
// the line is not such a reply (a version line or "Invalid parameter").
std::optional<int> primaryAddressFromReply(const QByteArray &line);

// The address a Prologix or AR488 controller itself has on the bus; AR488 refuses it.
constexpr int AdapterOwnAddress = 0;

} // namespace gpib
