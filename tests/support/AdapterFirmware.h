#pragma once

#include <QByteArray>
#include <QStringList>

namespace testing {

// What a Prologix or AR488 controller does with the bytes it receives from the host, and
// what it puts on the GPIB bus. Written from:
// - AR488 firmware 0.53.04 (github.com/Twilight-Logic/AR488, src/AR488/AR488.ino):
//   parseInput() ends a line at an unescaped CR or LF, discards an empty line, keeps an
//   ESC-escaped CR, LF, ESC or '+', drops a lone ESC before any other byte, and treats a line
//   starting with an unescaped "++" as a command; addr_h() answers "Invalid parameter" to the
//   controller's own address (cfg.caddr, 0) and keeps the previous one; save_h() writes the
//   EEPROM for "++savecfg" whatever follows it; ver_h() prints "AR488 GPIB controller, ...".
//   AR488_GPIBbus.cpp sendData(): ++eos 0 appends CR LF, 1 CR, 2 LF, 3 nothing; with ++eoi 1
//   EOI goes with the appended terminator, or with the last data byte under ++eos 3.
// - Prologix GPIB-USB Controller User Manual 6.107, sections 7, 7.1 and 8: the same
//   terminators, escaping and ++eos/++eoi meanings; "++addr" with no argument returns the
//   address; with ++savecfg 1 the settings (mode, addr, auto, eoi, eos ...) are written to
//   EEPROM whenever they are updated. The manual says nothing of empty lines; the fake treats
//   them as AR488 does.
class AdapterFirmware
{
public:
    enum class Kind { Prologix, Ar488 };
    // ownAddress: the controller's own bus address (cfg.caddr on an AR488).
    explicit AdapterFirmware(Kind kind, int ownAddress = 0) : m_kind(kind), m_ownAddress(ownAddress)
    {
        powerOn();
    }

    // Settings back to their power-on values, as after the reset that opening a serial
    // port causes on an Arduino.
    void powerOn();

    // Takes bytes from the host; returns what the adapter answers.
    QByteArray feed(const QByteArray &bytes);

    // One entry per bus event: "IFC", or "<address>: <bytes>" with CR, LF and ESC shown as
    // <CR>, <LF>, <ESC> and {EOI} after the byte sent with EOI.
    QStringList bus() const { return m_bus; }
    // EEPROM writes caused by settings changes while saving is on (Prologix) ...
    int settingWrites() const { return m_settingWrites; }
    // ... and by ++savecfg itself.
    int saveCommands() const { return m_saveCommands; }
    // How many times a "++addr N" reached the adapter.
    int addressCommands() const { return m_addressCommands; }

private:
    QByteArray parse(char c);
    QByteArray endOfLine();
    QByteArray command(const QByteArray &line);
    QByteArray setting(const QByteArray &name, const QByteArray &value);
    QByteArray address(const QByteArray &value);
    void sendData(const QByteArray &data);
    QByteArray version() const;

    Kind m_kind;
    int m_ownAddress;
    QByteArray m_line;
    bool m_escaped = false;
    bool m_plusEscaped = false;
    int m_address = 0;
    int m_eos = 0;
    bool m_eoi = true;
    bool m_saving = true;
    QStringList m_bus;
    int m_settingWrites = 0;
    int m_saveCommands = 0;
    int m_addressCommands = 0;
};

} // namespace testing
