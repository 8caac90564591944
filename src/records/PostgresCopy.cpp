/*
 * Drives a COPY FROM STDIN through libpq on the session of a QPSQL connection. start() sends the
 * statement, put() sends row data, and end() closes the data and drains the results. Every failure
 * goes through failed(), which stores a QSqlError in m_error and returns false, so error()
 * explains the last false. appendCopyField escapes one field for the rows put() sends.
 */
#include "PostgresCopy.h"

#include "LibpqApi.h"

#include <QSqlDatabase>

namespace records {

CopyIn::CopyIn(const QSqlDatabase &db) : m_connection(pq::connectionOf(db)) {}

// Takes the primary message and SQLSTATE from the result and then frees it, so callers must not
// clear a result they pass in. Without a primary message it falls back to the connection's last
// error text. It always returns false, so callers can return it directly.
bool CopyIn::failed(void *result, const QString &what)
{
    const pq::Api &api = pq::api();
    QString text;
    QString code;
    if (result) {
        text = QString::fromUtf8(api.errorField(result, pq::PrimaryField));
        code = QString::fromLatin1(api.errorField(result, pq::SqlStateField));
        api.clear(result);
    }
    if (text.isEmpty() && m_connection)
        text = QString::fromUtf8(api.errorMessage(m_connection)).trimmed();
    m_error = QSqlError(what, text, QSqlError::StatementError, code);
    return false;
}

bool CopyIn::start(const QByteArray &sql)
{
    const pq::Api &api = pq::api();
    // This is the only check of the functions and the connection; put() and end() are meant to
    // follow a start() that returned true.
    if (!api.usable() || !m_connection)
        return failed(nullptr, QStringLiteral("libpq could not be reached for COPY"));
    void *result = api.exec(m_connection, sql.constData());
    // Only CopyIn means the server awaits data. Any other result, including a command that
    // finished or failed, is reported and freed.
    if (!result || api.resultStatus(result) != pq::CopyIn)
        return failed(result, QStringLiteral("Unable to start COPY"));
    api.clear(result);
    return true;
}

bool CopyIn::put(const QByteArray &rows)
{
    // Only 1 counts as sent; any other return is a failure.
    if (pq::api().putCopyData(m_connection, rows.constData(), int(rows.size())) == 1)
        return true;
    return failed(nullptr, QStringLiteral("Unable to send COPY data"));
}

bool CopyIn::end(const char *failure)
{
    const pq::Api &api = pq::api();
    if (api.putCopyEnd(m_connection, failure) != 1)
        return failed(nullptr, QStringLiteral("Unable to end COPY"));
    bool ok = true;
    // Every result is read, so that the session is free for the next statement.
    while (void *result = api.getResult(m_connection)) {
        // After the first failure ok stays false, so later results are only freed and m_error
        // keeps the first error.
        if (ok && api.resultStatus(result) != pq::CommandOk) {
            ok = failed(result, QStringLiteral("Unable to COPY"));
            // continue skips the clear below, because failed() has already freed this result.
            continue;
        }
        api.clear(result);
    }
    return ok;
}

void appendCopyField(QByteArray &out, const QByteArray &utf8)
{
    // Bytes are copied one by one, so multi-byte UTF-8 passes unchanged. For example, a, tab, b
    // becomes a, backslash, t, b.
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

} // namespace records
