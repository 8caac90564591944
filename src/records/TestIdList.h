#pragma once

#include "IdColumn.h"
#include "TestIdKeys.h"
#include <QAbstractListModel>

#include <QCollator>
#include <QStringList>
#include <future>
#include <optional>

namespace records {

// The order an operator expects of Test IDs: letter case ignored, digit runs compared as
// numbers ("T2" before "T10").
QCollator testIdCollator();
// Sorts once, in the collator's order, IDs that compare equal staying in stored order (the
// order read, or the places read with them).
// Keys built once per ID and compared as bytes order nearly every ID; the collator itself
// orders only IDs with characters the keys cannot hold.
void sortTestIds(QStringList &ids, const QCollator &collator);
void sortTestIds(QStringList &ids, const QCollator &collator, const TestIdKeys &keys);
void sortTestIds(IdColumn &ids, const QCollator &collator, const TestIdKeys &keys);

// The Test ID list as a light model: the IDs in one text, filled and sorted in one go.
class TestIdListModel : public QAbstractListModel
{
public:
    // The keys' ranks are read from a collator of their own on another thread while the
    // window is built: the first question to ICU loads its data, which takes milliseconds.
    explicit TestIdListModel(QObject *parent = nullptr);

    void setIds(IdColumn ids); // sorts, then replaces every row
    void clear();
    const IdColumn &ids() const { return m_ids; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const TestIdKeys &keys();

    IdColumn m_ids;
    QCollator m_collator = testIdCollator();
    std::future<TestIdKeys> m_ranking;
    std::optional<TestIdKeys> m_keys;
};

} // namespace records
