#include "LibpqApi.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <dlfcn.h>

#include <type_traits>

namespace records::pq {

bool Api::usable() const
{
    return exec && execParams && resultStatus && tuples && fieldType && value && length &&
           isNull && clear && errorField && errorMessage && transactionStatus && putCopyData &&
           putCopyEnd && getResult && socket;
}

const Api &api()
{
    static const Api functions = [] {
        Api a;
        // RTLD_NOLOAD: the copy the driver uses or nothing.
        void *library = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return a;
        const auto resolve = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(library, name));
        };
        resolve(a.exec, "PQexec");
        resolve(a.execParams, "PQexecParams");
        resolve(a.resultStatus, "PQresultStatus");
        resolve(a.tuples, "PQntuples");
        resolve(a.fieldType, "PQftype");
        resolve(a.value, "PQgetvalue");
        resolve(a.length, "PQgetlength");
        resolve(a.isNull, "PQgetisnull");
        resolve(a.clear, "PQclear");
        resolve(a.errorField, "PQresultErrorField");
        resolve(a.errorMessage, "PQerrorMessage");
        resolve(a.transactionStatus, "PQtransactionStatus");
        resolve(a.putCopyData, "PQputCopyData");
        resolve(a.putCopyEnd, "PQputCopyEnd");
        resolve(a.getResult, "PQgetResult");
        resolve(a.socket, "PQsocket");
        return a;
    }();
    return functions;
}

void *connectionOf(const QSqlDatabase &db)
{
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the type as libpq declares it (struct pg_conn, typedef PGconn).
    const char *type = handle.typeName();
    if (qstrcmp(type, "PGconn*") != 0 && qstrcmp(type, "pg_conn*") != 0)
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

} // namespace records::pq
