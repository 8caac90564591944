#pragma once

#include <cstdint>

namespace gpib {

// A GPIB primary address: 0 to 30 (31 is the bus's "unlisten"/"untalk").
constexpr int MaxPrimaryAddress = 30;
constexpr bool isPrimaryAddress(int address)
{
    return address >= 0 && address <= MaxPrimaryAddress;
}

// Bits of the status word, as every NI-488.2 compatible driver numbers them.
enum StatusBit : int {
    DCAS = 0x0001,
    DTAS = 0x0002,
    LACS = 0x0004,
    TACS = 0x0008,
    ATN = 0x0010,
    CIC = 0x0020,
    REM = 0x0040,
    LOK = 0x0080,
    CMPL = 0x0100,
    EVENT = 0x0200,
    SPOLL = 0x0400,
    RQS = 0x0800,
    SRQI = 0x1000,
    END = 0x2000,
    TIMO = 0x4000,
    ERR = 0x8000,
};

// Error codes left in iberr when ERR is set.
enum ErrorCode : int {
    EDVR = 0,
    ECIC = 1,
    ENOL = 2,
    EADR = 3,
    EARG = 4,
    ESAC = 5,
    EABO = 6,
    ENEB = 7,
    EOIP = 10,
    ECAP = 11,
    EFSO = 12,
    EBUS = 14,
    ESTB = 15,
    ESRQ = 16,
    ETAB = 20,
};

// The program's own end-of-transfer mode: 1 sends a linefeed with EOI after the data.
// Each driver translates it into what its library or adapter expects.
constexpr int ProgramEotNewlineWithEoi = 1;

// The driver's own 32-bit results of one call, before the binding narrows them.
struct CallStatus
{
    int sta = 0;
    int err = 0;
    long cnt = 0;

    static CallStatus ok(long count = 0) { return {CMPL | CIC, 0, count}; }
    static CallStatus failure(int code, int extraBits = 0) { return {ERR | extraBits, code, 0}; }
    bool failed() const { return (sta & ERR) != 0; }
};

} // namespace gpib
