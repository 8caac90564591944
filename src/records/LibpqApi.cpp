/*
 * Resolves, once per process, the libpq entry points the store calls itself, and finds the PGconn
 * behind a QPSQL connection. api() fills an Api of function pointers from the libpq library
 * handle, and usable() tells whether all sixteen were found.
 */
#include "LibpqApi.h"

#include "ClientLibrary.h"

namespace records::pq {

bool Api::usable() const
{
    // A single unresolved symbol makes the whole set unusable, so one check covers every pointer.
    return exec && execParams && resultStatus && tuples && fieldType && value && length &&
           isNull && clear && errorField && errorMessage && transactionStatus && putCopyData &&
           putCopyEnd && getResult && socket;
}

const Api &api()
{
    // The static is initialised on the first call only, thread-safe by the language's rule; later
    // calls return the same set, and a libpq loaded after that first call is not seen.
    static const Api functions = [] {
        Api a;
        void *library = client::loadedLibrary("libpq.so.5");
        // With no library handle every pointer stays null, so usable() is false.
        if (!library)
            return a;
        client::resolve(library, a.exec, "PQexec");
        client::resolve(library, a.execParams, "PQexecParams");
        client::resolve(library, a.resultStatus, "PQresultStatus");
        client::resolve(library, a.tuples, "PQntuples");
        client::resolve(library, a.fieldType, "PQftype");
        client::resolve(library, a.value, "PQgetvalue");
        client::resolve(library, a.length, "PQgetlength");
        client::resolve(library, a.isNull, "PQgetisnull");
        client::resolve(library, a.clear, "PQclear");
        client::resolve(library, a.errorField, "PQresultErrorField");
        client::resolve(library, a.errorMessage, "PQerrorMessage");
        client::resolve(library, a.transactionStatus, "PQtransactionStatus");
        client::resolve(library, a.putCopyData, "PQputCopyData");
        client::resolve(library, a.putCopyEnd, "PQputCopyEnd");
        client::resolve(library, a.getResult, "PQgetResult");
        client::resolve(library, a.socket, "PQsocket");
        return a;
    }();
    return functions;
}

// Both spellings of the handle's type name are tried, since either may be the one reported.
void *connectionOf(const QSqlDatabase &db)
{
    // Qt names the type as libpq declares it (struct pg_conn, typedef PGconn).
    return client::driverHandle(db, {"PGconn*", "pg_conn*"});
}

} // namespace records::pq
