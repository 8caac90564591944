/*
 * Builds a column of IDs held as one shared QString plus an offset and length span per ID, so each
 * append only grows the text and the span list. Optional row places record where each ID stands in
 * stored order. Places are kept only while every ID has one: inStoredOrder() sorts by them, and
 * reorder() permutes the spans and drops them.
 */
#include "IdColumn.h"

#include "TestRecord.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace records {

IdColumn::IdColumn(const QStringList &ids)
{
    // Summing the lengths first lets reserve() size the text once, instead of it growing on each
    // append.
    qsizetype characters = 0;
    for (const QString &id : ids)
        characters += id.size();
    reserve(ids.size(), characters);
    for (const QString &id : ids)
        append(id);
}

void IdColumn::reserve(qsizetype ids, qsizetype characters)
{
    m_spans.reserve(size_t(ids));
    m_text.reserve(characters);
}

void IdColumn::append(QStringView id)
{
    placeLast();
    addText(id);
}

void IdColumn::appendBytes(QByteArrayView bytes)
{
    placeLast();
    addBytes(bytes);
}

void IdColumn::appendBytes(QByteArrayView bytes, qint64 place)
{
    if (m_places.size() != m_spans.size()) // the IDs before it came without places
        return appendBytes(bytes);
    // The first place seeds m_lastPlace directly. Taking the max against the default 0 would lose
    // negative places: a first place of -5 would leave 0.
    m_lastPlace = m_places.empty() ? place : std::max(m_lastPlace, place);
    m_places.push_back(place);
    addBytes(bytes);
}

// When places are kept, an ID that came without one gets the place after the greatest so far:
// places {7, 3} give it 8. At the qint64 maximum the count stops, so several such IDs share that
// place and keep their held order in the stable sort.
void IdColumn::placeLast()
{
    if (m_places.empty())
        return;
    if (m_lastPlace < std::numeric_limits<qint64>::max())
        ++m_lastPlace;
    m_places.push_back(m_lastPlace);
}

void IdColumn::addText(QStringView id)
{
    m_spans.push_back({m_text.size(), id.size()});
    m_text.append(id);
}

void IdColumn::addBytes(QByteArrayView bytes)
{
    // ASCII is the same text in every decoding: widened in place, with no string of its own.
    if (!isAscii(bytes))
        return addText(shownBytes(bytes));
    // ASCII bytes are one character each, so the byte count is also the span's length in
    // characters.
    m_spans.push_back({m_text.size(), bytes.size()});
    m_text.append(QLatin1StringView(bytes));
}

bool IdColumn::contains(QStringView id) const
{
    for (qsizetype i = 0; i < size(); ++i)
        if (at(i) == id)
            return true;
    return false;
}

QStringList IdColumn::inStoredOrder() const
{
    std::vector<qsizetype> order(m_spans.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps IDs with equal places in the order they are held.
    if (!m_places.empty()) // else held in stored order
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return storedPlace(a) < storedPlace(b); });
    QStringList out;
    out.reserve(size());
    for (const qsizetype i : order)
        out.append(at(i).toString());
    return out;
}

void IdColumn::reorder(const std::vector<qsizetype> &order)
{
    std::vector<Span> spans;
    spans.reserve(order.size());
    for (const qsizetype i : order)
        spans.push_back(m_spans[size_t(i)]);
    // Only the spans move; m_text keeps every character, so the new spans still point at the same
    // text.
    m_spans = std::move(spans);
    m_places = {}; // freed: the order read is settled
}

} // namespace records
