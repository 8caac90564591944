#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace records {

// Test IDs held in one text, each a span of it: a list of 100,000 IDs is a few allocations
// instead of one string per ID, which reading, sorting and freeing each paid per ID.
class IdColumn
{
public:
    IdColumn() = default;
    explicit IdColumn(const QStringList &ids);

    void reserve(qsizetype ids, qsizetype characters);
    void append(QStringView id);
    // A stored value's bytes, shown as every stored field is (shownBytes).
    void appendBytes(QByteArrayView bytes);
    // The same for IDs read out of stored order: each with its place in that order (a row
    // key). An ID appended without a place to a column read so goes after every other.
    void appendBytes(QByteArrayView bytes, qint64 place);

    qsizetype size() const { return qsizetype(m_spans.size()); }
    bool isEmpty() const { return m_spans.empty(); }
    QStringView at(qsizetype i) const
    {
        const Span &s = m_spans[size_t(i)];
        return QStringView(m_text).sliced(s.offset, s.length);
    }
    // Where the ID at i stands in stored order, for IDs that sort as equal: its row key, or
    // i when the IDs were read in stored order.
    qint64 storedPlace(qsizetype i) const
    {
        return m_places.empty() ? qint64(i) : m_places[size_t(i)];
    }
    bool contains(QStringView id) const;
    // The IDs as stored: in stored place order when read with places, else as held.
    QStringList inStoredOrder() const;
    // The IDs in the given order (order[i]: the index, before, of the ID now at i), which
    // is their stored order from now on.
    void reorder(const std::vector<qsizetype> &order);

private:
    void placeLast();
    void addText(QStringView id);
    void addBytes(QByteArrayView bytes);

    struct Span
    {
        qsizetype offset;
        qsizetype length;
    };
    QString m_text;
    std::vector<Span> m_spans;
    std::vector<qint64> m_places; // empty: read in stored order
    qint64 m_lastPlace = 0;       // the greatest of m_places
};

} // namespace records
