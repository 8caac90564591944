#include "TestIdList.h"

#include <QLocale>
#include <algorithm>
#include <numeric>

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

void sortTestIds(QStringList &ids, const QCollator &collator)
{
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(ids.size()));
    for (const QString &id : std::as_const(ids))
        keys.push_back(collator.sortKey(id));
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });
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
