#include "TestIdList.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

namespace records {

QCollator testIdCollator()
{
    // The C locale's collator ignores numeric mode and case, so fall back to English there.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

namespace {

// IDs the byte keys cannot hold and that are at most this long get the collator's own sort
// key; longer ones are compared directly, which reads only up to their first difference and
// needs no memory of its own. Both give the same order.
constexpr qsizetype keyedLength = 256;

// One keyed ID: its key's first sixteen bytes as two numbers, the digits of the counting
// sort (eight would leave IDs such as "VOLT-120-t…" alike, each run of them compared byte
// by byte).
struct Keyed
{
    std::uint64_t head;
    std::uint64_t next;
    std::uint32_t offset;
    std::uint32_t length;
    qsizetype index;
};

// Eight bytes of the key from `from` on, the first the highest; zeros past its end.
std::uint64_t headOf(std::string_view key, size_t from = 0)
{
    std::uint64_t head = 0;
    for (size_t i = from; i < from + 8; ++i)
        head = (head << 8) | (i < key.size() ? std::uint8_t(key[i]) : 0u);
    return head;
}

// Sorts the IDs only the collator can order, each with its stored place as the tie-break.
std::vector<qsizetype> sortByCollator(const IdColumn &ids, std::vector<qsizetype> order,
                                      const QCollator &collator)
{
    std::vector<std::optional<QCollatorSortKey>> keys;
    keys.reserve(order.size());
    for (const qsizetype i : order)
        keys.push_back(ids.at(i).size() <= keyedLength
                           ? std::optional(collator.sortKey(ids.at(i).toString()))
                           : std::nullopt);
    std::vector<size_t> positions(order.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
        const int c = keys[a] && keys[b] ? keys[a]->compare(*keys[b])
                                         : collator.compare(ids.at(order[a]), ids.at(order[b]));
        return c < 0 || (c == 0 && ids.storedPlace(order[a]) < ids.storedPlace(order[b]));
    });
    std::vector<qsizetype> sorted;
    sorted.reserve(order.size());
    for (const size_t s : positions)
        sorted.push_back(order[s]);
    return sorted;
}

// Puts each ID of `others` (sorted) among the keyed ones (sorted): an equal pair keeps its
// stored order. The collator is asked about log n pairs per other ID.
std::vector<qsizetype> merge(const IdColumn &ids, const std::vector<qsizetype> &keyed,
                             const std::vector<qsizetype> &others, const QCollator &collator)
{
    std::vector<qsizetype> out;
    out.reserve(keyed.size() + others.size());
    auto from = keyed.begin();
    for (const qsizetype o : others) {
        const auto at = std::partition_point(from, keyed.end(), [&](qsizetype k) {
            const int c = collator.compare(ids.at(k), ids.at(o));
            return c < 0 || (c == 0 && ids.storedPlace(k) < ids.storedPlace(o));
        });
        out.insert(out.end(), from, at);
        out.push_back(o);
        from = at;
    }
    out.insert(out.end(), from, keyed.end());
    return out;
}

// Byte `position` (0 to 15) of a key's first sixteen.
std::uint8_t keyByte(const Keyed &k, int position)
{
    const std::uint64_t half = position < 8 ? k.head : k.next;
    return std::uint8_t(half >> (56 - 8 * (position % 8)));
}

// Orders the keys by their first sixteen bytes, keeping the order of keys that share them:
// one counting pass per byte, the last first, skipping a byte every key holds alike (such
// as a prefix all IDs share). Linear in the number of IDs, where a comparison sort takes
// log n comparisons of each, and a mispredicted branch with many.
void sortBySixteenBytes(std::vector<Keyed> &keyed)
{
    constexpr int positions = 16;
    std::vector<std::array<size_t, 256>> counts(positions);
    for (const Keyed &k : keyed)
        for (int p = 0; p < positions; ++p)
            ++counts[size_t(p)][keyByte(k, p)];
    std::vector<Keyed> sorted(keyed.size());
    for (int p = positions - 1; p >= 0; --p) {
        auto &count = counts[size_t(p)];
        if (std::find(count.begin(), count.end(), keyed.size()) != count.end())
            continue;
        size_t start = 0;
        for (size_t &c : count)
            start += std::exchange(c, start);
        for (const Keyed &k : keyed)
            sorted[count[keyByte(k, p)]++] = k;
        keyed.swap(sorted);
    }
}

std::vector<qsizetype> sortByKeys(const IdColumn &ids, const TestIdKeys &keys,
                                  std::vector<qsizetype> &others)
{
    std::string bytes;
    bytes.reserve(size_t(ids.size()) * 16); // most IDs are shorter; it grows for longer ones
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(ids.size()));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const size_t offset = bytes.size();
        if (!keys.usable() || !keys.append(ids.at(i), bytes)) {
            others.push_back(i);
            continue;
        }
        keyed.push_back({0, 0, std::uint32_t(offset), std::uint32_t(bytes.size() - offset), i});
    }
    for (Keyed &k : keyed) {
        const std::string_view key = std::string_view(bytes).substr(k.offset, k.length);
        k.head = headOf(key);
        k.next = headOf(key, 8);
    }
    sortBySixteenBytes(keyed);
    // Keys that share their first sixteen bytes: ordered by the rest, then stored order.
    for (auto run = keyed.begin(); run != keyed.end();) {
        const auto end = std::find_if(run, keyed.end(), [&](const Keyed &k) {
            return k.head != run->head || k.next != run->next;
        });
        if (end - run > 1)
            std::sort(run, end, [&](const Keyed &a, const Keyed &b) {
                const int c = std::string_view(bytes)
                                  .substr(a.offset, a.length)
                                  .compare(std::string_view(bytes).substr(b.offset, b.length));
                return c < 0 || (c == 0 && ids.storedPlace(a.index) < ids.storedPlace(b.index));
            });
        run = end;
    }
    std::vector<qsizetype> order;
    order.reserve(keyed.size());
    for (const Keyed &k : keyed)
        order.push_back(k.index);
    return order;
}

} // namespace

void sortTestIds(QStringList &ids, const QCollator &collator)
{
    sortTestIds(ids, collator, TestIdKeys(collator));
}

void sortTestIds(QStringList &ids, const QCollator &collator, const TestIdKeys &keys)
{
    IdColumn column(ids);
    sortTestIds(column, collator, keys);
    ids = column.inStoredOrder();
}

void sortTestIds(IdColumn &ids, const QCollator &collator, const TestIdKeys &keys)
{
    std::vector<qsizetype> others;
    std::vector<qsizetype> order = sortByKeys(ids, keys, others);
    if (!others.empty())
        order = merge(ids, order, sortByCollator(ids, std::move(others), collator), collator);
    ids.reorder(order);
}

TestIdListModel::TestIdListModel(QObject *parent)
    : QAbstractListModel(parent),
      m_ranking(std::async(std::launch::async, [] { return TestIdKeys(testIdCollator()); }))
{
}

const TestIdKeys &TestIdListModel::keys()
{
    if (!m_keys)
        m_keys = m_ranking.get();
    return *m_keys;
}

void TestIdListModel::setIds(IdColumn ids)
{
    sortTestIds(ids, m_collator, keys());
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
}

void TestIdListModel::clear()
{
    beginResetModel();
    m_ids = {};
    endResetModel();
}

int TestIdListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

QVariant TestIdListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_ids.at(index.row()).toString();
    return {};
}

} // namespace records
