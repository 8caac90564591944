// Batches of any size: appending every test of a source under one commit, and reading every
// row in order, one row at a time.
#include "SqlStoreWatch.h"
#include "SqlTestStore.h"

#include <QSqlError>
#include <QVariant>
#include <functional>
#include <limits>

namespace records {
namespace {

// A source's tests up to the first that `refusal` refuses (its reason, else empty): the end
// of the tests for a bulk path, which the store then undoes, naming that test.
class HeldTests : public TestSource
{
public:
    HeldTests(TestSource &tests, std::function<QString(const TestRecord &)> refusal)
        : m_tests(tests), m_refusal(std::move(refusal))
    {
    }
    std::optional<TestRecord> next() override
    {
        auto test = m_tests.next();
        if (test)
            m_refused = m_refusal(*test);
        return m_refused.isEmpty() ? test : std::nullopt;
    }
    QString error() const override { return m_tests.error(); }
    qint64 origin() const override { return m_tests.origin(); }
    const QString &refused() const { return m_refused; }

private:
    TestSource &m_tests;
    std::function<QString(const TestRecord &)> m_refusal;
    QString m_refused;
};

} // namespace

Appended SqlTestStore::appendAll(TestSource &source)
{
    Watch watch(*this);
    if (!m_dialect->stillOpened(m_path, &m_error) || !checkIndex() || !begin())
        return {};
    m_inBatch = true; // no new session in the middle of the transaction
    Appended result = appendInTransaction(source, watch);
    m_inBatch = false;
    const bool commit = result.status == Appended::Status::Added;
    const QString error = m_error;
    const bool passes = m_passes;
    if (finish(commit))
        return result;
    if (commit)
        return {};
    // Undone either way (a rollback that fails ends the session): the reason stays the first.
    m_error = error;
    m_passes = passes;
    return result;
}

Appended SqlTestStore::appendInTransaction(TestSource &source, Watch &watch)
{
    for (const QString &statement : m_dialect->batchSetUp()) {
        QSqlQuery query(connection());
        if (!run(query, statement))
            return {};
    }
    RowId before = 0; // every row the batch adds gets a greater key, in the source's order
    {
        QSqlQuery query(connection());
        if (!run(query, QStringLiteral("SELECT COALESCE(MAX(%1), 0) FROM %2")
                            .arg(m_dialect->rowKey(), table())) ||
            !query.next())
            return {};
        before = query.value(0).toLongLong();
    }
    std::deque<qint64> origins;
    Appended failed;
    if (!loadRows(source, origins, watch, &failed.origin))
        return failed;
    if (!source.error().isEmpty()) {
        Appended result;
        result.status = Appended::Status::SourceFailed;
        return result;
    }
    watch.longStatement();
    if (!addedAfter(before, qint64(origins.size())))
        return {};
    return checkAppended(before, origins, source.storedForms());
}

// The checks below know the added rows by their keys, all above `before` (the greatest
// before the load) and in the source's order, as the engine numbers new rows. A row stored
// earlier with a key of its own choosing (SQLite's largest rowid, a server's identity
// overridden) makes the engine number them otherwise: refused, never checked wrongly.
bool SqlTestStore::addedAfter(RowId before, qint64 added)
{
    QSqlQuery query(connection());
    if (!run(query,
             QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 > ?")
                 .arg(table(), m_dialect->rowKey()),
             {before}) ||
        !query.next())
        return false;
    if (query.value(0).toLongLong() == added)
        return true;
    return fail(QStringLiteral("The tests could not be added to %1 together: a test stored there "
                               "has the row key %2, above those the database gives new tests, "
                               "so the added tests could not be told apart from the others and "
                               "checked for Test IDs held twice. Nothing was added.")
                    .arg(m_path)
                    .arg(before));
}

bool SqlTestStore::loadRows(TestSource &source, std::deque<qint64> &origins, Watch &watch,
                            qint64 *refused)
{
    QSqlDatabase db = connection();
    QSqlError error;
    // Text goes in bulk where the engine has a way; fields kept as another library stored
    // them go through the insert that keeps them.
    if (!source.storedForms()) {
        HeldTests held(source, [this](const TestRecord &test) {
            for (const Field field : allFields) {
                if (QString refusal = nulRefusal(test, field); !refusal.isEmpty())
                    return refusal;
            }
            return QString();
        });
        // Where the engine holds any text, the source's own bytes go (its nextUtf8()).
        TestSource &tests = m_dialect->holdsNul() ? source : held;
        const auto bulk = m_dialect->bulkLoad(
            db, tests, origins, [&watch] { watch.answered(); }, &error, refused);
        if (bulk && !held.refused().isEmpty()) {
            *refused = source.origin();
            return fail(held.refused());
        }
        if (bulk)
            return *bulk || fail(sqlErrorText(error, m_dialect->kind()), m_dialect->passes(error));
    }
    // One statement prepared once for each form of values met (typed text: one in all).
    QSqlQuery insert(db);
    QString prepared;
    while (const auto test = source.next()) {
        *refused = source.origin();
        QVariantList values;
        const QString expressions = storedValues(*test, &values);
        if (expressions.isEmpty())
            return false; // a field this database cannot hold; lastError() names it
        if (expressions != prepared &&
            !insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table(), fieldList(), expressions)))
            return fail(sqlErrorText(insert.lastError(), m_dialect->kind()),
                        m_dialect->passes(insert.lastError()));
        prepared = expressions;
        for (int i = 0; i < values.size(); ++i)
            insert.bindValue(i, values.at(i));
        if (!insert.exec())
            return fail(sqlErrorText(insert.lastError(), m_dialect->kind()),
                        m_dialect->passes(insert.lastError()));
        origins.push_back(source.origin());
        watch.answered();
    }
    *refused = 0;
    return true;
}

namespace {

// The clash a query found (its key and the holder's), if it comes before the one known.
void keepEarlier(QSqlQuery &query, std::optional<std::pair<RowId, RowId>> *clash)
{
    if (query.isActive() && query.next() &&
        (!*clash || query.value(0).toLongLong() < (*clash)->first))
        *clash = std::pair(query.value(0).toLongLong(), query.value(1).toLongLong());
}

} // namespace

// The first added row, in the source's order, whose Test ID an earlier row holds (a row of
// the library, or one added before it), found in one statement after the load: one pass
// over the table in Test ID order, whatever the planner knows of the rows just added.
// A Test ID stored as other than text (a BLOB, a number; `anyTypes`: the batch may have
// added such) is compared as the window finds it, by a second statement.
std::optional<std::pair<RowId, RowId>> SqlTestStore::firstClash(RowId before, bool anyTypes,
                                                                bool *failed)
{
    const QString id = m_dialect->quoted(QStringLiteral("CmdID"));
    const QString sql =
        QStringLiteral("SELECT r, h FROM (SELECT %1 AS r, MIN(%1) OVER (PARTITION BY %3) AS h "
                       "FROM %2) s WHERE r > ? AND h < r ORDER BY r LIMIT 1")
            .arg(m_dialect->rowKey(), table(), m_dialect->idKey(id));
    std::optional<std::pair<RowId, RowId>> clash;
    QSqlQuery query(connection());
    *failed = !run(query, sql, {before});
    if (!*failed && query.next())
        clash = std::pair(query.value(0).toLongLong(), query.value(1).toLongLong());
    query.finish();
    const QString others = m_dialect->otherTypesClashSql();
    if (*failed || others.isEmpty())
        return clash;
    QSqlQuery other(connection());
    const RowId lastOther = anyTypes ? std::numeric_limits<RowId>::max() : before;
    *failed = !run(other, others, {lastOther, before});
    keepEarlier(other, &clash);
    const QString pairs = m_dialect->otherTypesPairSql();
    if (*failed || !anyTypes || pairs.isEmpty())
        return clash;
    QSqlQuery pair(connection());
    *failed = !run(pair, pairs, {before});
    keepEarlier(pair, &clash);
    return clash;
}

Appended SqlTestStore::checkAppended(RowId before, const std::deque<qint64> &origins, bool anyTypes)
{
    bool failed = false;
    const auto clash = firstClash(before, anyTypes, &failed);
    if (failed)
        return {};
    Appended result;
    if (!clash) {
        result.status = Appended::Status::Added;
        result.count = qint64(origins.size());
        return result;
    }
    const auto [row, holder] = *clash;
    const QString id = m_dialect->quoted(QStringLiteral("CmdID"));
    const auto origin = originOf(before, row, origins);
    const auto firstOrigin = holder > before ? originOf(before, holder, origins) : origin;
    QSqlQuery held(connection());
    if (!origin || !firstOrigin ||
        !run(held,
             QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(id, table(), m_dialect->rowKey()),
             {row}) ||
        !held.next())
        return {};
    result.status = Appended::Status::IdTaken;
    result.origin = *origin;
    if (holder > before)
        result.firstOrigin = *firstOrigin;
    result.id = held.value(0).toString();
    return result;
}

// Where the added row `row` came from: its place among the added rows is its place in the
// source.
std::optional<qint64> SqlTestStore::originOf(RowId before, RowId row,
                                             const std::deque<qint64> &origins)
{
    QSqlQuery query(connection());
    if (!run(query,
             QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 > ? AND %2 <= ?")
                 .arg(table(), m_dialect->rowKey()),
             {before, row}) ||
        !query.next())
        return std::nullopt;
    const qint64 place = query.value(0).toLongLong();
    if (place < 1 || place > qint64(origins.size())) {
        fail(QStringLiteral("The test database numbered the added tests out of order."));
        return std::nullopt;
    }
    return origins[size_t(place - 1)];
}

} // namespace records
