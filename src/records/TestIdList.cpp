#include "TestIdList.h"

#include <QLocale>
#include <algorithm>
#include <numeric>
#include <optional>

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

// IDs up to this length get a sort key; longer ones are compared directly, which reads only
// up to their first difference and needs no memory of its own. Both give the same order.
constexpr qsizetype keyedLength = 256;

} // namespace

void sortTestIds(QStringList &ids, const QCollator &collator)
{
    std::vector<std::optional<QCollatorSortKey>> keys;
    keys.reserve(static_cast<size_t>(ids.size()));
    for (const QString &id : std::as_const(ids))
        keys.push_back(id.size() <= keyedLength ? std::optional(collator.sortKey(id))
                                                : std::nullopt);
    const auto less = [&](qsizetype a, qsizetype b) {
        const auto &keyA = keys[size_t(a)];
        const auto &keyB = keys[size_t(b)];
        if (keyA && keyB)
            return keyA->compare(*keyB) < 0;
        return collator.compare(ids.at(a), ids.at(b)) < 0;
    };
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), less);
    QStringList sorted;
    sorted.reserve(ids.size());
    for (const qsizetype i : order)
        sorted.append(std::move(ids[i]));
    ids = std::move(sorted);
}

void TestIdListModel::setIds(QStringList ids)
{
    sortTestIds(ids, m_collator);
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
}

void TestIdListModel::clear()
{
    beginResetModel();
    m_ids.clear();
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
        return m_ids.at(index.row());
    return {};
}

} // namespace records
