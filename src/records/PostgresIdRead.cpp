// The Test IDs of a library on a server, read in one statement through libpq on the session
// Qt's driver opened, in binary form.
#include "PostgresDialect.h"

#include "LibpqApi.h"

#include <QSqlError>
#include <QtEndian>
#include <algorithm>
#include <limits>
#include <numeric>

namespace records {
namespace {

// Column types whose values come in binary form as their bytes: text, bpchar, varchar (in
// the session's encoding, UTF-8) and bytea (what a SQL_ASCII database holds, as stored).
bool isBytesType(unsigned type)
{
    return type == 25 || type == 1042 || type == 1043 || type == 17;
}

// The refusal as Qt's driver words it: libpq's message and the SQLSTATE.
QSqlError pqError(const pq::Api &api, void *connection, const void *result)
{
    const char *state = result ? api.errorField(result, pq::SqlStateField) : nullptr;
    const QString code = state ? QString::fromLatin1(state) : QString();
    QString message = QString::fromUtf8(api.errorMessage(connection));
    if (result)
        message += QStringLiteral("(%1)").arg(code);
    return QSqlError(QStringLiteral("QPSQL: Unable to create query"), message,
                     QSqlError::StatementError, code);
}

// Row numbers by key: the keys of an identity column mostly fill their range, so each row
// goes straight to its key's place; a sparse range or a key held twice (a hand-made
// column) is sorted instead.
std::vector<int> placedByKey(const std::vector<qint64> &keys, qint64 least, qint64 most)
{
    const size_t rows = keys.size();
    std::vector<int> order;
    order.reserve(rows);
    const quint64 span = quint64(most) - quint64(least); // no overflow, whatever the keys
    if (span < quint64(rows) * 4) {
        std::vector<int> places(size_t(span) + 1, -1);
        bool unique = true;
        for (size_t row = 0; row < rows && unique; ++row) {
            int &place = places[size_t(keys[row] - least)];
            unique = place < 0;
            place = int(row);
        }
        if (unique) {
            std::copy_if(places.begin(), places.end(), std::back_inserter(order),
                         [](int row) { return row >= 0; });
            return order;
        }
    }
    order.resize(rows);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    return order;
}

// The rows in the order of their keys (column 0, bigint or integer in binary form), or none
// when a key is of another type or NULL. Empty when they came in order already, as rows do
// while nothing has moved them: a table grows at its end.
std::optional<std::vector<int>> keyOrder(const pq::Api &api, const void *result, int rows)
{
    const unsigned type = api.fieldType(result, 0);
    if (type != 20 && type != 23) // int8, int4
        return std::nullopt;
    std::vector<qint64> keys;
    keys.reserve(size_t(rows));
    bool inOrder = true;
    qint64 least = std::numeric_limits<qint64>::max();
    qint64 most = std::numeric_limits<qint64>::min();
    for (int row = 0; row < rows; ++row) {
        if (api.isNull(result, row, 0))
            return std::nullopt;
        const char *value = api.value(result, row, 0);
        const qint64 key =
            type == 20 ? qFromBigEndian<qint64>(value) : qFromBigEndian<qint32>(value);
        inOrder = inOrder && key > most;
        least = std::min(least, key);
        most = std::max(most, key);
        keys.push_back(key);
    }
    if (inOrder)
        return std::vector<int>();
    return placedByKey(keys, least, most);
}

// The texts of column 1 in the order of the rows' keys.
TextColumn resultTexts(const pq::Api &api, const void *result)
{
    const int rows = api.tuples(result);
    const auto order = keyOrder(api, result, rows);
    if (!order || !isBytesType(api.fieldType(result, 1)))
        return {};
    TextColumn column{TextColumn::Status::Read, {}, {}};
    column.ids.reserve(rows, qsizetype(rows) * 16);
    for (int i = 0; i < rows; ++i) {
        const int row = order->empty() ? i : (*order)[size_t(i)];
        column.ids.appendBytes(
            api.isNull(result, row, 1)
                ? QByteArrayView()
                : QByteArrayView(api.value(result, row, 1), api.length(result, row, 1)));
    }
    return column;
}

} // namespace

// One statement in one result: Qt's driver fetches a forward-only query row by row, one
// result and one variant per value. Without ORDER BY: the server may sort the whole table
// for it (it did so, on disk past work_mem, for 100,000 tests freshly imported, before the
// table had statistics), where the rows come nearly in key order and are put in order here.
TextColumn PostgresDialect::readIdTexts(QSqlDatabase &db)
{
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3")
                            .arg(rowKey(), idColumn(quoted(QStringLiteral("CmdID"))),
                                 quoted(QStringLiteral("Commands")));
    const pq::Api &api = pq::api();
    void *connection = pq::connectionOf(db);
    // A statement of Qt's still in progress on the session would refuse this one.
    if (!api.usable() || !connection ||
        api.transactionStatus(connection) == pq::TransactionActive)
        return {};
    // Results in binary form: each value's bytes as they are, bytea not spelt in hex.
    void *result = api.execParams(connection, sql.toUtf8().constData(), 0, nullptr, nullptr,
                                  nullptr, nullptr, pq::BinaryForm);
    TextColumn column;
    if (result && api.resultStatus(result) == pq::TuplesOk)
        column = resultTexts(api, result);
    else
        column = {TextColumn::Status::Failed, {}, pqError(api, connection, result)};
    api.clear(result);
    return column;
}

} // namespace records
