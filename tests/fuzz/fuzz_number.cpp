// The number check of the interface boxes and of line 8 of CommandsParams.ini, and the
// leading number a load reads from a box, compared with a plain scanner written from the
// rules; every text accepted must read as the number it shows.
#include "FuzzSupport.h"

#include "gpib/LoadTest.h"
#include "settings/Settings.h"

#include <cmath>

namespace {

// Blanks as the check means them: space and the ASCII controls tab to carriage return; a
// no-break space is not one.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

qsizetype digitsFrom(const QString &text, qsizetype i)
{
    while (i < text.size() && isDigit(text.at(i)))
        ++i;
    return i;
}

// The longest number starting at `start`: sign, digits with an optional point (or a point
// and digits), then an exponent whose letters are `exponents`. Returns its end, or -1.
qsizetype numberEnd(const QString &text, qsizetype start, QLatin1String exponents)
{
    qsizetype i = start;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype whole = digitsFrom(text, i);
    qsizetype end = whole;
    if (end < text.size() && text.at(end) == QLatin1Char('.'))
        end = digitsFrom(text, end + 1);
    if (whole == i && end <= whole + 1)
        return -1; // neither digits before the point nor after it
    if (end < text.size() && exponents.contains(text.at(end))) {
        qsizetype e = end + 1;
        if (e < text.size() && (text.at(e) == QLatin1Char('+') || text.at(e) == QLatin1Char('-')))
            ++e;
        const qsizetype digits = digitsFrom(text, e);
        if (digits > e)
            end = digits;
    }
    return end;
}

bool referenceNumeric(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    qsizetype end = numberEnd(text, i, QLatin1String("eE"));
    if (end < 0)
        return false;
    while (end < text.size() && isBlank(text.at(end)))
        ++end;
    return end == text.size();
}

double referenceLeading(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    const qsizetype end = numberEnd(text, i, QLatin1String("eEdD"));
    if (end < 0)
        return 0.0;
    QString number = text.mid(i, end - i);
    number.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    return number.toDouble();
}

bool sameNumber(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const bool numeric = settings::isNumeric(text);
    const double leading = gpib::leadingNumber(text);
    const auto card = settings::parseCardState(text);
    FUZZ_CHECK(!card || (*card >= 0 && *card <= 2));
    if (numeric) {
        // parseCardState reads an accepted text with toDouble: it must take all of it.
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        FUZZ_CHECK(ok || std::isinf(value) || value == 0.0); // too large, or too small to hold
        FUZZ_CHECK(sameNumber(leading, value));
    }
    FUZZ_CHECK(numeric == referenceNumeric(text));
    FUZZ_CHECK(sameNumber(leading, referenceLeading(text)));
    return 0;
}
