#include "TestIdKeys.h"

#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

namespace records {
namespace {

constexpr char16_t firstPrintable = 0x20;
constexpr char16_t lastPrintable = 0x7e;
// ICU writes a digit run in pieces of at most this many digits.
constexpr qsizetype numberPiece = 254;

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

TestIdKeys::TestIdKeys(const QCollator &collator)
{
    rankCharacters(collator);
    // English and the C locale (which falls back to English) use the root order, where the
    // ranks alone are exact; the test of this class proves that against the collator. Other
    // locales may join letters, so there the ranks are checked before they are trusted.
    const QLocale::Language language = collator.locale().language();
    m_usable = m_digitWeight != 0 && (language == QLocale::English || language == QLocale::C ||
                                      agreesWithCollator(collator));
}

void TestIdKeys::rankCharacters(const QCollator &collator)
{
    std::vector<QString> chars;
    for (char16_t c = firstPrintable; c <= lastPrintable; ++c) {
        if (isDigit(c) && c != u'0')
            continue; // '0' stands for every number
        const QString s(QChar{c});
        if (collator.compare(s, QString()) != 0) // an ignored character cannot be keyed
            chars.push_back(s);
    }
    std::stable_sort(chars.begin(), chars.end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
    std::uint8_t rank = 1;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (i == 0 || collator.compare(chars[i - 1], chars[i]) != 0)
            ++rank;
        const char16_t c = chars[i].at(0).unicode();
        if (c == u'0')
            m_digitWeight = rank;
        else
            m_weight[c] = rank;
    }
}

bool TestIdKeys::append(QStringView id, std::string &out) const
{
    const size_t start = out.size();
    const qsizetype n = id.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = id[i].unicode();
        if (isDigit(c)) {
            qsizetype end = i;
            while (end < n && isDigit(id[end].unicode()))
                ++end;
            while (i < end) {
                while (i < end - 1 && id[i] == u'0')
                    ++i;
                const qsizetype piece = std::min(end - i, numberPiece);
                out.push_back(char(m_digitWeight));
                out.push_back(char(piece));
                for (qsizetype d = i; d < i + piece; ++d)
                    out.push_back(char(id[d].unicode()));
                i += piece;
            }
            continue;
        }
        if (c >= m_weight.size() || m_weight[c] == 0) {
            out.resize(start);
            return false;
        }
        out.push_back(char(m_weight[c]));
        ++i;
    }
    return true;
}

bool TestIdKeys::agreesWithCollator(const QCollator &collator) const
{
    std::vector<QString> pairs;
    for (char16_t a = firstPrintable; a <= lastPrintable; ++a)
        for (char16_t b = firstPrintable; b <= lastPrintable; ++b)
            pairs.push_back(QString(QChar(a)) + QChar(b));
    std::vector<std::string> keys(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
        if (!append(pairs[i], keys[i]))
            return false;
    std::vector<size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    // Neighbours in key order must stand in the same relation under the collator.
    for (size_t i = 1; i < order.size(); ++i) {
        const int byKey = keys[order[i - 1]].compare(keys[order[i]]);
        const int byCollator = collator.compare(pairs[order[i - 1]], pairs[order[i]]);
        if ((byKey < 0) != (byCollator < 0) || (byKey == 0) != (byCollator == 0))
            return false;
    }
    return true;
}

} // namespace records
