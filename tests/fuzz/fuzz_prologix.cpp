// What goes to and comes from a Prologix or AR488 adapter: data escaping (the adapter must
// read data back exactly, never as a command), the Port= setting and the adapter's replies.
#include "FuzzSupport.h"

#include "gpib/GpibStatus.h"
#include "gpib/PrologixProtocol.h"

#include <QHostAddress>

namespace {

constexpr char Esc = 0x1B;

// What the adapter keeps of one escaped line: ESC takes the next byte as data; an unescaped
// LF ends the line. Nothing when an unescaped CR, LF or '+' comes before the end.
std::optional<QByteArray> adapterReads(const QByteArray &line)
{
    QByteArray data;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == Esc && i + 1 < line.size()) {
            data += line.at(++i);
            continue;
        }
        if (c == '\n' && i == line.size() - 1)
            return data;
        if (c == '\r' || c == '\n' || c == '+' || c == Esc)
            return std::nullopt;
        data += c;
    }
    return data;
}

void checkEscaping(const QByteArray &data)
{
    const QByteArray escaped = gpib::prologixEscape(data);
    FUZZ_CHECK(adapterReads(escaped) == data);
    const QByteArray line = gpib::prologixDataLine(data, gpib::ProgramEotNewlineWithEoi);
    FUZZ_CHECK(line.endsWith('\n'));
    FUZZ_CHECK(adapterReads(line) == data + '\n');
    const QByteArray plain = gpib::prologixDataLine(data, 0);
    FUZZ_CHECK(plain.isEmpty() == data.isEmpty());
    if (!plain.isEmpty())
        FUZZ_CHECK(adapterReads(plain) == data);
}

void checkPort(const QString &text, const QString &baud)
{
    const auto port = gpib::PrologixPort::parse(text, baud);
    if (!port)
        return;
    if (port->serial) {
        FUZZ_CHECK(!port->device.isEmpty() && port->baud > 0);
        return;
    }
    FUZZ_CHECK(!port->host.isEmpty() && port->port > 0);
    // A host with a colon can only be an IPv6 address; anything else split at the wrong one.
    if (port->host.contains(QLatin1Char(':')))
        FUZZ_CHECK(QHostAddress(port->host).protocol() == QAbstractSocket::IPv6Protocol);
}

void checkReplies(const QByteArray &line)
{
    const auto address = gpib::primaryAddressFromReply(line);
    FUZZ_CHECK(!address || (*address >= 0 && *address <= 30));
    (void)gpib::adapterKindFromVersion(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    checkEscaping(bytes);
    checkReplies(bytes);
    // Port and Baud as two lines of the board table.
    const QString text = QString::fromUtf8(bytes);
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    checkPort(text.left(split), split < 0 ? QString() : text.mid(split + 1));
    return 0;
}
