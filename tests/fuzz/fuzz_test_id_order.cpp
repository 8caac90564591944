// The Test ID list's order: stored Test IDs are outside input (any program may write the
// library), and the list orders them by byte keys, a counting sort and the collator only for
// what the keys cannot hold. Each line of the input is an ID read out of stored order with a
// place of its own; the list must equal a plain sort by the collator, equal IDs in stored
// order.
#include "FuzzSupport.h"

#include "records/TestIdList.h"

#include <algorithm>
#include <numeric>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QCollator collator = records::testIdCollator();
    static const records::TestIdKeys keys(collator);
    const QList<QByteArray> lines = fuzz::bytesOf(data, size).split('\n');
    records::IdColumn ids;
    std::vector<QString> texts;
    std::vector<qint64> places;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        places.push_back(qint64(i) ^ 0x5a5a); // distinct, and not in read order
        ids.appendBytes(lines.at(i), places.back());
        texts.push_back(ids.at(i).toString());
    }
    std::vector<size_t> expected(texts.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
        const int c = collator.compare(texts[a], texts[b]);
        return c < 0 || (c == 0 && places[a] < places[b]);
    });
    records::sortTestIds(ids, collator, keys);
    FUZZ_CHECK(ids.size() == qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(ids.at(qsizetype(i)) == texts[expected[i]]);
    return 0;
}
