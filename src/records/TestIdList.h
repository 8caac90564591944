#pragma once

#include <QAbstractListModel>
#include <QCollator>
#include <QStringList>

namespace records {

// The order an operator expects of Test IDs: letter case ignored, digit runs compared as
// numbers ("T2" before "T10").
QCollator testIdCollator();
// Sorts once, by collation keys, rather than comparing pairs again and again.
void sortTestIds(QStringList &ids, const QCollator &collator);

// The Test ID list as a light model: one string per test, filled and sorted in one go.
class TestIdListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setIds(QStringList ids); // sorts, then replaces every row
    void clear();
    const QStringList &ids() const { return m_ids; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QStringList m_ids;
    QCollator m_collator = testIdCollator();
};

} // namespace records
