/*
 * Simulates the adapter firmware one byte at a time. feed passes each byte to parse, which handles
 * ESC escaping and gathers a line until an unescaped CR or LF; endOfLine then sends a line that
 * starts with an unescaped "++" to command and any other line to sendData. Commands change the
 * address, the settings and the time-out, and count EEPROM writes. sendData records the bus event
 * and adds bus time to m_busy, which takeBusyTime drains. Under the Ar488 kind, a line that
 * reaches 128 bytes leaves early through fullBuffer.
 */
#include "AdapterFirmware.h"

namespace testing {
namespace {

constexpr char Esc = 0x1B;

// Names the bytes that would blur a bus entry; any other byte is shown as its Latin-1 character.
QString shown(char c)
{
    switch (c) {
    case '\r':
        return QStringLiteral("<CR>");
    case '\n':
        return QStringLiteral("<LF>");
    case Esc:
        return QStringLiteral("<ESC>");
    default:
        return QString(QLatin1Char(c));
    }
}

// The whole text must read as an int, so an empty value fails: "++eoi" with nothing after it is an
// invalid parameter.
bool isNumber(const QByteArray &text)
{
    bool ok = false;
    text.toInt(&ok);
    return ok;
}

} // namespace

void AdapterFirmware::powerOn()
{
    m_line.clear();
    m_escaped = m_plusEscaped = false;
    m_address = m_kind == Kind::Ar488 ? 1 : 10;
    m_eos = 0;
    // AR488: setDefaultCfg(), AR488_GPIBbus.cpp:79. Prologix manual 6.107, section 8.6:
    // ++eoi defaults to 1.
    m_eoi = m_kind == Kind::Prologix;
    // The time-out returns to the value given to setHandshakeTimeout, as if read back from EEPROM.
    m_rtmo = m_rtmoAtPowerOn;
    m_addressed = false;
    // Saving on is the Prologix state that costs EEPROM writes; an AR488 never saves by itself.
    m_saving = m_kind == Kind::Prologix;
}

QByteArray AdapterFirmware::feed(const QByteArray &bytes)
{
    QByteArray reply;
    for (const char c : bytes)
        reply += parse(c);
    return reply;
}

QByteArray AdapterFirmware::parse(char c)
{
    if (m_escaped) {
        m_escaped = false;
        // Only a '+' among the first two characters is marked, as these are the ones that could
        // form "++"; ESC '+' then '+' gives a "++" line that goes out as data.
        if (c == '+' && m_line.size() < 2)
            m_plusEscaped = true;
        m_line += c; // the ESC itself is never kept
        return fullBuffer();
    }
    if (c == Esc) {
        m_escaped = true;
        return {};
    }
    if (c == '\r' || c == '\n')
        return endOfLine();
    m_line += c;
    return fullBuffer();
}

// AR488.ino:704-714: a full parse buffer goes to the bus as it is, or is dropped when it
// holds a command. The Prologix manual gives no such limit; its buffer is not modelled.
QByteArray AdapterFirmware::fullBuffer()
{
    constexpr qsizetype parseBufferSize = 128; // PBSIZE, AR488.ino:135
    if (m_kind != Kind::Ar488 || m_line.size() < parseBufferSize)
        return {};
    // A full data buffer is sent with bufferFull set, which leaves the device addressed for the
    // bytes that follow.
    const bool command = m_line.startsWith("++") && !m_plusEscaped;
    if (!command)
        sendData(m_line, true);
    m_line.clear();
    m_plusEscaped = false;
    return {};
}

QByteArray AdapterFirmware::endOfLine()
{
    const QByteArray line = m_line;
    const bool plusEscaped = m_plusEscaped;
    m_line.clear();
    m_plusEscaped = false;
    if (line.isEmpty())
        return {}; // an empty line is discarded: nothing reaches the bus
    // Needs more than two bytes, so a bare "++" goes to the bus as data.
    if (line.size() > 2 && line.startsWith("++") && !plusEscaped)
        return command(line.mid(2));
    sendData(line);
    return {};
}

QByteArray AdapterFirmware::command(const QByteArray &line)
{
    // "addr 5 3" gives the name "addr" and the value "5 3"; address then reads only "5".
    const qsizetype blank = line.indexOf(' ');
    const QByteArray name = line.left(blank < 0 ? line.size() : blank);
    const QByteArray value = blank < 0 ? QByteArray() : line.mid(blank + 1).trimmed();
    if (name == "ver")
        return version();
    if (name == "ifc") {
        m_bus << QStringLiteral("IFC");
        m_busy += std::chrono::microseconds(150); // ifc_h(), AR488.ino:1481-1490
        return {};
    }
    // Under the Prologix kind, read_tmo_ms falls through to the end and gets no answer.
    if (name == "read_tmo_ms" && m_kind == Kind::Ar488) { // rtmo_h(), AR488.ino:1202-1215
        if (value.isEmpty())
            return QByteArray::number(qint64(m_rtmo.count())) + "\r\n";
        if (!isNumber(value) || value.toInt() < 1 || value.toInt() > 32000)
            return "Invalid parameter\r\n";
        m_rtmo = std::chrono::milliseconds(value.toInt());
        return {};
    }
    if (name == "addr")
        return address(value);
    if (name == "savecfg") {
        // Under the Ar488 kind every form counts one save and answers nothing; under the Prologix
        // kind a bare "++savecfg" reports the saving state, and a value counts a save and turns
        // saving on only for exactly "1".
        if (m_kind == Kind::Ar488 || value.isEmpty()) {
            m_saveCommands += m_kind == Kind::Ar488 ? 1 : 0;
            return m_kind == Kind::Ar488 ? QByteArray() : QByteArray(m_saving ? "1\r\n" : "0\r\n");
        }
        ++m_saveCommands;
        m_saving = value == "1";
        return {};
    }
    // All four names are checked for a number and may count a write, but only eoi and eos change
    // state.
    if (name == "mode" || name == "auto" || name == "eoi" || name == "eos")
        return setting(name, value);
    return m_kind == Kind::Ar488 ? QByteArray("Unrecognized command\r\n") : QByteArray();
}

QByteArray AdapterFirmware::setting(const QByteArray &name, const QByteArray &value)
{
    if (!isNumber(value))
        return m_kind == Kind::Ar488 ? QByteArray("Invalid parameter\r\n") : QByteArray();
    if (name == "eoi")
        m_eoi = value.toInt() != 0;
    if (name == "eos")
        m_eos = value.toInt();
    if (m_saving)
        ++m_settingWrites;
    return {};
}

QByteArray AdapterFirmware::address(const QByteArray &value)
{
    if (value.isEmpty())
        return QByteArray::number(m_address) + "\r\n";
    // Counted even when the number is then refused.
    ++m_addressCommands;
    const int number = value.split(' ').value(0).toInt();
    // Under the Ar488 kind the controller's own address is refused: with ownAddress 0, "++addr 0"
    // answers "Invalid parameter" and keeps the old address.
    if (!isNumber(value.split(' ').value(0)) || number < 0 || number > 30 ||
        (m_kind == Kind::Ar488 && number == m_ownAddress))
        return m_kind == Kind::Ar488 ? QByteArray("Invalid parameter\r\n") : QByteArray();
    m_address = number;
    if (m_saving)
        ++m_settingWrites;
    return {};
}

void AdapterFirmware::sendData(const QByteArray &data, bool bufferFull)
{
    // sendToInstrument(), AR488.ino:860-898, with the handshakes of writeByte().
    const bool addressing = !m_addressed;
    if (!m_listener) {
        // Addressing, the first byte and the unaddressing each wait out the time-out.
        const int waits = (addressing ? 1 : 0) + 1 + (bufferFull ? 0 : 1);
        m_busy += waits * std::chrono::duration_cast<std::chrono::microseconds>(m_rtmo);
        m_addressed = false;
        ++m_linesLost;
        return;
    }
    QString text = QString::number(m_address) + QStringLiteral(": ");
    // eos 0 appends CR LF, 1 appends CR, 2 appends LF, any other value appends nothing; EOI marks
    // the last byte of data plus terminator.
    const QByteArray terminator = m_eos == 0 ? "\r\n" : m_eos == 1 ? "\r" : m_eos == 2 ? "\n" : "";
    const QByteArray all = data + terminator;
    for (qsizetype i = 0; i < all.size(); ++i) {
        text += shown(all[i]);
        if (m_eoi && i == all.size() - 1)
            text += QStringLiteral("{EOI}");
    }
    m_bus << text;
    // Three addressing bytes when unaddressed, every byte, and two unaddressing bytes unless the
    // buffer was full: "*IDN?" with eos 0 gives 3 + 7 + 2 = 12 handshakes.
    const qsizetype handshakes = (addressing ? 3 : 0) + all.size() + (bufferFull ? 0 : 2);
    m_busy += handshakes * m_perByte;
    // Only a full buffer leaves the device addressed, so the next chunk skips addressing.
    m_addressed = bufferFull;
}

QByteArray AdapterFirmware::version() const
{
    return m_kind == Kind::Ar488 ? "AR488 GPIB controller, ver. 0.53.04, 13/04/2025\r\n"
                                 : "Prologix GPIB-USB Controller version 6.107\r\n";
}

} // namespace testing
