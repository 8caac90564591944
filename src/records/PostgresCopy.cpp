#include "PostgresCopy.h"

#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

namespace records {
namespace {

// The few libpq functions COPY needs, resolved from the libpq the driver loaded.
struct Libpq
{
    void *(*exec)(void *, const char *) = nullptr;
    int (*resultStatus)(const void *) = nullptr;
    int (*putCopyData)(void *, const char *, int) = nullptr;
    int (*putCopyEnd)(void *, const char *) = nullptr;
    void *(*getResult)(void *) = nullptr;
    void (*clear)(void *) = nullptr;
    char *(*resultErrorField)(const void *, int) = nullptr;
    char *(*errorMessage)(const void *) = nullptr;

    bool complete() const
    {
        return exec && resultStatus && putCopyData && putCopyEnd && getResult && clear &&
               resultErrorField && errorMessage;
    }
};

template <typename F> void resolve(F &function, const char *name)
{
    function = reinterpret_cast<F>(QLibrary::resolve(QStringLiteral("pq"), 5, name));
}

const Libpq &libpq()
{
    static const Libpq functions = [] {
        Libpq l;
        resolve(l.exec, "PQexec");
        resolve(l.resultStatus, "PQresultStatus");
        resolve(l.putCopyData, "PQputCopyData");
        resolve(l.putCopyEnd, "PQputCopyEnd");
        resolve(l.getResult, "PQgetResult");
        resolve(l.clear, "PQclear");
        resolve(l.resultErrorField, "PQresultErrorField");
        resolve(l.errorMessage, "PQerrorMessage");
        return l;
    }();
    return functions;
}

// From libpq-fe.h and postgres_ext.h.
constexpr int CommandOk = 1;       // PGRES_COMMAND_OK
constexpr int CopyInStatus = 4;    // PGRES_COPY_IN
constexpr int SqlStateField = 'C'; // PG_DIAG_SQLSTATE
constexpr int PrimaryField = 'M';  // PG_DIAG_MESSAGE_PRIMARY

} // namespace

void *libpqConnection(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the type as libpq declares it (struct pg_conn, typedef PGconn).
    const char *type = handle.typeName();
    if (qstrcmp(type, "PGconn*") != 0 && qstrcmp(type, "pg_conn*") != 0)
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

CopyIn::CopyIn(const QSqlDatabase &db) : m_connection(libpqConnection(db)) {}

bool CopyIn::failed(void *result, const QString &what)
{
    const Libpq &pq = libpq();
    QString text;
    QString code;
    if (result) {
        text = QString::fromUtf8(pq.resultErrorField(result, PrimaryField));
        code = QString::fromLatin1(pq.resultErrorField(result, SqlStateField));
        pq.clear(result);
    }
    if (text.isEmpty() && m_connection)
        text = QString::fromUtf8(pq.errorMessage(m_connection)).trimmed();
    m_error = QSqlError(what, text, QSqlError::StatementError, code);
    return false;
}

bool CopyIn::start(const QByteArray &sql)
{
    const Libpq &pq = libpq();
    if (!pq.complete() || !m_connection)
        return failed(nullptr, QStringLiteral("libpq could not be reached for COPY"));
    void *result = pq.exec(m_connection, sql.constData());
    if (!result || pq.resultStatus(result) != CopyInStatus)
        return failed(result, QStringLiteral("Unable to start COPY"));
    pq.clear(result);
    return true;
}

bool CopyIn::put(const QByteArray &rows)
{
    if (libpq().putCopyData(m_connection, rows.constData(), int(rows.size())) == 1)
        return true;
    return failed(nullptr, QStringLiteral("Unable to send COPY data"));
}

bool CopyIn::end(const char *failure)
{
    const Libpq &pq = libpq();
    if (pq.putCopyEnd(m_connection, failure) != 1)
        return failed(nullptr, QStringLiteral("Unable to end COPY"));
    bool ok = true;
    // Every result is read, so that the session is free for the next statement.
    while (void *result = pq.getResult(m_connection)) {
        if (ok && pq.resultStatus(result) != CommandOk) {
            ok = failed(result, QStringLiteral("Unable to COPY"));
            continue;
        }
        pq.clear(result);
    }
    return ok;
}

void appendCopyField(QByteArray &out, const QByteArray &utf8)
{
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
