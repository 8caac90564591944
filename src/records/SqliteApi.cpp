/*
 * Looks up a dozen SQLite C functions, once, in the library that Qt's driver has already loaded,
 * and hands them out as one shared table. It also wraps a prepared statement so that the statement
 * is finalized on destruction. handleOf takes the connection's sqlite3 handle from the driver, and
 * engineError turns that handle's last error into a QSqlError. Before calling any pointer, a
 * caller checks usable() and that the handle is not null.
 */
#include "SqliteApi.h"

#include "ClientLibrary.h"

namespace records::sqlite {

bool Api::usable() const
{
    return prepare && bindText && step && reset && clearBindings && finalize && columnType &&
           columnBlob && columnBytes && columnInt64 && errcode && errmsg;
}

const Api &api()
{
    // A function-local static is initialized once and thread-safely. A failed lookup stays failed
    // for the life of the process; it is not tried again.
    static const Api functions = [] {
        Api a;
        // Another copy's functions would not know the driver's handle.
        void *library = client::loadedLibrary("libsqlite3.so.0");
        if (!library)
            return a;
        client::resolve(library, a.prepare, "sqlite3_prepare_v2");
        client::resolve(library, a.bindText, "sqlite3_bind_text");
        client::resolve(library, a.step, "sqlite3_step");
        client::resolve(library, a.reset, "sqlite3_reset");
        client::resolve(library, a.clearBindings, "sqlite3_clear_bindings");
        client::resolve(library, a.finalize, "sqlite3_finalize");
        client::resolve(library, a.columnType, "sqlite3_column_type");
        client::resolve(library, a.columnBlob, "sqlite3_column_blob");
        client::resolve(library, a.columnBytes, "sqlite3_column_bytes");
        client::resolve(library, a.columnInt64, "sqlite3_column_int64");
        client::resolve(library, a.errcode, "sqlite3_errcode");
        client::resolve(library, a.errmsg, "sqlite3_errmsg");
        return a;
    }();
    return functions;
}

void *handleOf(const QSqlDatabase &db)
{
    return client::driverHandle(db, {"sqlite3*"});
}

QSqlError engineError(void *db, const QString &what)
{
    // The mask keeps the primary result code out of an extended one: 261 & 0xff gives 5, the busy
    // code that passes() compares with.
    return QSqlError(what, QString::fromUtf8(api().errmsg(db)), QSqlError::StatementError,
                     QString::number(api().errcode(db) & 0xff));
}

Statement::~Statement()
{
    if (m_handle)
        api().finalize(m_handle);
}

int Statement::prepare(void *db, const QByteArray &sql)
{
    return api().prepare(db, sql.constData(), int(sql.size()), &m_handle, nullptr);
}

} // namespace records::sqlite
