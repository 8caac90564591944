// The bulk insert of an import into an SQLite file, through the engine's own handle that
// Qt's driver holds: each field's UTF-8 bytes go to the engine as they are read, where
// Qt's binding would make UTF-16 of them and the engine UTF-8 again.
#include "SqliteDialect.h"

#include <QLibrary>
#include <QSqlDriver>
#include <QVariant>

namespace records {
namespace {

// The few functions of the SQLite C API used here, from the library the driver loaded.
struct Sqlite3
{
    using Destructor = void (*)(void *);
    int (*prepare)(void *, const char *, int, void **, const char **) = nullptr;
    int (*bindText)(void *, int, const char *, int, Destructor) = nullptr;
    int (*step)(void *) = nullptr;
    int (*reset)(void *) = nullptr;
    int (*finalize)(void *) = nullptr;
    int (*errcode)(void *) = nullptr;
    const char *(*errmsg)(void *) = nullptr;

    bool complete() const
    {
        return prepare && bindText && step && reset && finalize && errcode && errmsg;
    }
};

template <typename F> void resolve(F &function, const char *name)
{
    function = reinterpret_cast<F>(QLibrary::resolve(QStringLiteral("sqlite3"), 0, name));
}

const Sqlite3 &sqlite3()
{
    static const Sqlite3 functions = [] {
        Sqlite3 s;
        resolve(s.prepare, "sqlite3_prepare_v2");
        resolve(s.bindText, "sqlite3_bind_text");
        resolve(s.step, "sqlite3_step");
        resolve(s.reset, "sqlite3_reset");
        resolve(s.finalize, "sqlite3_finalize");
        resolve(s.errcode, "sqlite3_errcode");
        resolve(s.errmsg, "sqlite3_errmsg");
        return s;
    }();
    return functions;
}

// From sqlite3.h.
constexpr int SqliteOk = 0;     // SQLITE_OK
constexpr int SqliteDone = 101; // SQLITE_DONE
// SQLITE_STATIC: the bytes stay put until the statement is reset.
const Sqlite3::Destructor Static = nullptr;

void *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

// The engine's reason as Qt's driver gives it: its message and its primary result code.
QSqlError engineError(void *db, const QString &what)
{
    const Sqlite3 &api = sqlite3();
    return QSqlError(what, QString::fromUtf8(api.errmsg(db)), QSqlError::StatementError,
                     QString::number(api.errcode(db) & 0xff));
}

// One prepared statement, finalized whatever happens.
struct Statement
{
    void *handle = nullptr;
    ~Statement()
    {
        if (handle)
            sqlite3().finalize(handle);
    }
};

} // namespace

std::optional<bool> SqliteDialect::bulkLoad(QSqlDatabase &db, TestSource &source,
                                            std::deque<qint64> &origins,
                                            const std::function<void()> &answered, QSqlError *error,
                                            qint64 *refused)
{
    const Sqlite3 &api = sqlite3();
    void *connection = handleOf(db);
    if (!api.complete() || !connection)
        return std::nullopt; // Qt's own binding does it, more slowly
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?)")
                               .arg(quoted(QStringLiteral("Commands")),
                                    quotedFields(kind()).join(QStringLiteral(", ")))
                               .toUtf8();
    Statement insert;
    if (api.prepare(connection, sql.constData(), int(sql.size()), &insert.handle, nullptr) !=
        SqliteOk) {
        *error = engineError(connection, QStringLiteral("Unable to prepare the insert"));
        return false;
    }
    while (const auto fields = source.nextUtf8()) {
        for (size_t i = 0; i < fields->size(); ++i) {
            const QByteArray &bytes = (*fields)[i]; // never a null pointer: "" when empty
            api.bindText(insert.handle, int(i) + 1, bytes.constData(), int(bytes.size()), Static);
        }
        if (api.step(insert.handle) != SqliteDone) {
            *error = engineError(connection, QStringLiteral("Unable to execute statement"));
            *refused = source.origin();
            return false;
        }
        api.reset(insert.handle);
        origins.push_back(source.origin());
        if (origins.size() % 4096 == 0)
            answered();
    }
    return true;
}

} // namespace records
