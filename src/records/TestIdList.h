#pragma once

#include <QAbstractListModel>
#include "TestIdKeys.h"

#include <QCollator>
#include <QStringList>

namespace records {

// The order an operator expects of Test IDs: letter case ignored, digit runs compared as
// numbers ("T2" before "T10").
QCollator testIdCollator();
// Sorts once, in the collator's order, IDs that compare equal staying in the order read.
// Keys built once per ID and compared as bytes order nearly every ID; the collator itself
// orders only IDs with characters the keys cannot hold.
void sortTestIds(QStringList &ids, const QCollator &collator);
void sortTestIds(QStringList &ids, const QCollator &collator, const TestIdKeys &keys);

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
    TestIdKeys m_keys{m_collator};
};

} // namespace records
