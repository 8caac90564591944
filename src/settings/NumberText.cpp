#include "NumberText.h"

namespace text {
namespace {

// The blanks and digits of the number rules are ASCII only: a no-break space or an
// Arabic-Indic digit does not count.
bool isBlank(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

qsizetype digitLength(QStringView text, qsizetype from)
{
    qsizetype i = from;
    while (i < text.size() && isDigit(text.at(i)))
        ++i;
    return i - from;
}

qsizetype signLength(QStringView text, qsizetype at)
{
    return at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-') ? 1 : 0;
}

// Length of an exponent (letter, optional sign, digits) at `at`; 0 when none is complete.
qsizetype exponentLength(QStringView text, qsizetype at, QStringView letters)
{
    if (at >= text.size() || !letters.contains(text.at(at)))
        return 0;
    const qsizetype sign = signLength(text, at + 1);
    const qsizetype digits = digitLength(text, at + 1 + sign);
    return digits == 0 ? 0 : 1 + sign + digits;
}

} // namespace

qsizetype blankLength(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return i;
}

qsizetype numberLength(QStringView text, QStringView exponentLetters)
{
    qsizetype i = signLength(text, 0);
    const qsizetype whole = digitLength(text, i);
    i += whole;
    qsizetype fraction = 0;
    if (i < text.size() && text.at(i) == u'.') {
        fraction = digitLength(text, i + 1);
        if (whole + fraction > 0)
            i += 1 + fraction;
    }
    if (whole + fraction == 0)
        return 0;
    return i + exponentLength(text, i, exponentLetters);
}

} // namespace text
