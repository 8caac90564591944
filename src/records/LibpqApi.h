#pragma once

class QSqlDatabase;

// The few functions of libpq the store calls itself, on the session Qt's driver holds: COPY
// for an import, a one-column read in binary form, the session's socket for its deadline.
// They come from the libpq the driver has already loaded, never loaded here, so building
// needs no libpq headers and every call speaks to the driver's own copy.
namespace records::pq {

// From libpq-fe.h and postgres_ext.h.
constexpr int CommandOk = 1, TuplesOk = 2, CopyIn = 4; // ExecStatusType
constexpr int TransactionActive = 1;                   // PGTransactionStatusType
constexpr int BinaryForm = 1;
constexpr int SqlStateField = 'C', PrimaryField = 'M'; // PG_DIAG_SQLSTATE, _MESSAGE_PRIMARY

struct Api
{
    void *(*exec)(void *, const char *) = nullptr;
    void *(*execParams)(void *, const char *, int, const unsigned *, const char *const *,
                        const int *, const int *, int) = nullptr;
    int (*resultStatus)(const void *) = nullptr;
    int (*tuples)(const void *) = nullptr;
    unsigned (*fieldType)(const void *, int) = nullptr;
    const char *(*value)(const void *, int, int) = nullptr;
    int (*length)(const void *, int, int) = nullptr;
    int (*isNull)(const void *, int, int) = nullptr;
    void (*clear)(void *) = nullptr;
    const char *(*errorField)(const void *, int) = nullptr;
    const char *(*errorMessage)(const void *) = nullptr;
    int (*transactionStatus)(const void *) = nullptr;
    int (*putCopyData)(void *, const char *, int) = nullptr;
    int (*putCopyEnd)(void *, const char *) = nullptr;
    void *(*getResult)(void *) = nullptr;
    int (*socket)(const void *) = nullptr;

    bool usable() const;
};

// The functions, looked up once; usable() is false while libpq is not loaded.
const Api &api();

// The session's PGconn, or null when the connection is not an open QPSQL one.
void *connectionOf(const QSqlDatabase &db);

} // namespace records::pq
