/*
 * Formats the GPIB error report as pieces that each begin with CR LF. The status word is shown as
 * upper-case hex of its 16 bits, followed by the names of its set bits. The error line names the
 * code only when ERR, the sign bit, is set. Otherwise it shows the raw number.
 */
#include "GpibErrorReport.h"

#include "GpibStatus.h"

#include <array>
#include <utility>

namespace gpib {
namespace {

const QString crlf = QStringLiteral("\r\n");

// Through uint16_t, so a status with ERR set prints as 8120 rather than as a negative number.
QString hex16(int16_t value)
{
    return QString::number(static_cast<uint16_t>(value), 16).toUpper();
}

// The names' order in the report. Each name starts with a space, so 0x8120 gives "< ERR CMPL
// CIC>". EVENT and SPOLL have no entry and print nothing.
constexpr std::array<std::pair<int, const char *>, 14> bitNames{{
    {ERR, " ERR"},
    {TIMO, " TIMO"},
    {END, " END"},
    {SRQI, " SRQI"},
    {RQS, " RQS"},
    {CMPL, " CMPL"},
    {LOK, " LOK"},
    {REM, " REM"},
    {CIC, " CIC"},
    {ATN, " ATN"},
    {TACS, " TACS"},
    {LACS, " LACS"},
    {DTAS, " DTAS"},
    {DCAS, " DCAS"},
}};

// Codes not listed here, such as 8 or 13, give null, which leaves the error line empty.
const char *errorName(int code)
{
    switch (code) {
    case EDVR:
        return "iberr = EDVR <DOS Error>";
    case ECIC:
        return "iberr = ECIC <Not CIC>";
    case ENOL:
        return "iberr = ENOL <No Listener>";
    case EADR:
        return "iberr = EADR <Address Error>";
    case EARG:
        return "iberr = EARG <Invalid argument>";
    case ESAC:
        return "iberr = ESAC <Not Sys Ctrlr>";
    case EABO:
        return "iberr = EABO <Op. aborted>";
    case ENEB:
        return "iberr = ENEB <No GPIB board>";
    case EOIP:
        return "iberr = EOIP <Async I/O in prg>";
    case ECAP:
        return "iberr = ECAP <No capability>";
    case EFSO:
        return "iberr = EFSO <File sys. error>";
    case EBUS:
        return "iberr = EBUS <Command error>";
    case ESTB:
        return "iberr = ESTB <Status byte lost>";
    case ESRQ:
        return "iberr = ESRQ <SRQ stuck high>";
    case ETAB:
        return "iberr = ETAB <Table overflow>";
    default:
        return nullptr;
    }
}

} // namespace

QString IbstaText(int16_t ibsta)
{
    QString names;
    const int bits = static_cast<uint16_t>(ibsta);
    for (const auto &[bit, name] : bitNames) {
        if (bits & bit)
            names += QLatin1String(name);
    }
    return crlf + QStringLiteral("ibsta = &H") + hex16(ibsta) + QStringLiteral(" <") + names +
           QLatin1Char('>');
}

QString IberrText(int16_t ibsta, int16_t iberr)
{
    // A non-negative ibsta means ERR is clear. A non-negative iberr gets a space where a minus
    // would stand, so 4 shows as "iberr =  4".
    if (ibsta >= 0) {
        const QString number =
            iberr < 0 ? QString::number(iberr) : QLatin1Char(' ') + QString::number(iberr);
        return crlf + QStringLiteral("iberr = ") + number;
    }
    const char *text = errorName(iberr);
    return text ? crlf + QLatin1String(text) : QString();
}

QString IbcntText(int16_t ibcnt)
{
    return crlf + QStringLiteral("ibcnt = 0x") + hex16(ibcnt);
}

QString gpibReportText(const QString &prompt, int16_t ibsta, int16_t iberr, int16_t ibcnt)
{
    return prompt + IbstaText(ibsta) + IberrText(ibsta, iberr) + IbcntText(ibcnt);
}

} // namespace gpib
