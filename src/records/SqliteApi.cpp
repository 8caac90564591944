#include "SqliteApi.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <dlfcn.h>

#include <type_traits>

namespace records::sqlite {

bool Api::usable() const
{
    return prepare && bindText && step && reset && clearBindings && finalize && columnType && columnBlob &&
           columnBytes && errcode && errmsg;
}

const Api &api()
{
    static const Api functions = [] {
        Api a;
        // RTLD_NOLOAD: the copy Qt's driver uses or nothing; another copy's functions would
        // not know the driver's handle.
        void *library = ::dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return a;
        const auto resolve = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(library, name));
        };
        resolve(a.prepare, "sqlite3_prepare_v2");
        resolve(a.bindText, "sqlite3_bind_text");
        resolve(a.step, "sqlite3_step");
        resolve(a.reset, "sqlite3_reset");
        resolve(a.clearBindings, "sqlite3_clear_bindings");
        resolve(a.finalize, "sqlite3_finalize");
        resolve(a.columnType, "sqlite3_column_type");
        resolve(a.columnBlob, "sqlite3_column_blob");
        resolve(a.columnBytes, "sqlite3_column_bytes");
        resolve(a.errcode, "sqlite3_errcode");
        resolve(a.errmsg, "sqlite3_errmsg");
        return a;
    }();
    return functions;
}

void *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.isOpen() ? db.driver()->handle() : QVariant();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

QSqlError engineError(void *db, const QString &what)
{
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
