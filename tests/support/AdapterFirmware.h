#pragma once

#include <QByteArray>
#include <QStringList>
#include <chrono>
#include <utility>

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
//   Source read at commit 2ee1956 of that repository; the line numbers below are of it.
//   Power-on settings: GPIBbus::setDefaultCfg() (AR488_GPIBbus.cpp:79): EOI off, eos 0
//   (CR LF), primary address 1, handshake time-out rtmo 1200 ms, controller address 0.
//   Parse buffer: PBSIZE 128 (AR488.ino:135); parseInput() (AR488.ino:704-714) sends a full
//   buffer of data to the bus at once ("dataBufferFull"), terminator and EOI included, and
//   drops a full buffer that holds a command. sendToInstrument() (AR488.ino:860-898)
//   addresses the device (UNL, UNT, LAD: three command bytes, AR488_GPIBbus.cpp:994-1030)
//   unless still addressed after a full buffer, sends, and unaddresses it (UNL, UNT,
//   AR488_GPIBbus.cpp:976-990) unless the buffer was full. writeByte()
//   (AR488_GPIBbus.cpp:1156-1250) waits up to rtmo for each handshake; with no listener the
//   addressing, the first data byte and the unaddressing each wait that long and give up
//   (sendCmd returns at its first failure, sendData breaks off at its first failed byte),
//   and nothing tells the host. read_tmo_ms with no value prints rtmo (AR488.ino:1202-1215).
//   The main loop (AR488.ino:453-552) reads the serial line only between lines: while one is
//   on the bus, bytes wait in the Arduino's 64-byte receive buffer (AR488.ino:132, 573) and
//   any beyond it are lost.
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

    // The instrument on the bus: how long it takes to accept a byte, or none at all.
    void setBus(std::chrono::microseconds perByte, bool listener)
    {
        m_perByte = perByte;
        m_listener = listener;
    }
    // The AR488's handshake time-out, as saved in its EEPROM (++read_tmo_ms).
    void setHandshakeTimeout(std::chrono::milliseconds rtmo) { m_rtmoAtPowerOn = rtmo; }
    // How long the bus work of the bytes fed since the last call keeps the firmware from
    // reading its serial line.
    std::chrono::microseconds takeBusyTime()
    {
        return std::exchange(m_busy, std::chrono::microseconds(0));
    }
    // Data lines the firmware gave up on for want of a listener.
    int linesWithoutListener() const { return m_linesLost; }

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
    void sendData(const QByteArray &data, bool bufferFull = false);
    QByteArray fullBuffer();
    QByteArray version() const;

    Kind m_kind;
    int m_ownAddress;
    std::chrono::microseconds m_perByte{0};
    bool m_listener = true;
    std::chrono::milliseconds m_rtmoAtPowerOn{1200};
    std::chrono::milliseconds m_rtmo{1200};
    std::chrono::microseconds m_busy{0};
    bool m_addressed = false;
    int m_linesLost = 0;
    QByteArray m_line;
    bool m_escaped = false;
    bool m_plusEscaped = false;
    int m_address = 0;
    int m_eos = 0;
    bool m_eoi = false;
    bool m_saving = true;
    QStringList m_bus;
    int m_settingWrites = 0;
    int m_saveCommands = 0;
    int m_addressCommands = 0;
};

} // namespace testing
