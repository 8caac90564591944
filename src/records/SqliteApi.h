#pragma once

#include <QSqlError>

class QSqlDatabase;

// The few functions of SQLite's C API the store calls itself, on the handle Qt's driver holds:
// a bulk insert and a one-column read that skip a QString per value. They come from the
// library the driver has already loaded, never loaded here (a driver with SQLite built in
// leaves none, and the store then goes through Qt), so building needs no SQLite headers.
namespace records::sqlite {

// Result and type codes, from sqlite3.h.
constexpr int Ok = 0, Row = 100, Done = 101;
constexpr int BlobType = 4, NullType = 5;

struct Api
{
    using Destructor = void (*)(void *);
    int (*prepare)(void *, const char *, int, void **, const char **) = nullptr;
    int (*bindText)(void *, int, const char *, int, Destructor) = nullptr;
    int (*step)(void *) = nullptr;
    int (*reset)(void *) = nullptr;
    int (*clearBindings)(void *) = nullptr;
    int (*finalize)(void *) = nullptr;
    int (*columnType)(void *, int) = nullptr;
    const void *(*columnBlob)(void *, int) = nullptr;
    int (*columnBytes)(void *, int) = nullptr;
    long long (*columnInt64)(void *, int) = nullptr;
    int (*errcode)(void *) = nullptr;
    const char *(*errmsg)(void *) = nullptr;

    bool usable() const;
};

// The functions, looked up once; usable() is false when the library is not loaded.
const Api &api();

// The connection's sqlite3 handle, or null when the connection is not an open SQLite one.
void *handleOf(const QSqlDatabase &db);

// The engine's reason as Qt's driver gives it: its message and its primary result code.
QSqlError engineError(void *db, const QString &what);

// One prepared statement, finalized whatever happens.
class Statement
{
public:
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();
    // Ok, or the engine's result code.
    int prepare(void *db, const QByteArray &sql);
    void *get() const { return m_handle; }

private:
    void *m_handle = nullptr;
};

} // namespace records::sqlite
