// The bulk insert of an import into an SQLite file, through the engine's own handle that
// Qt's driver holds: each field's UTF-8 bytes go to the engine as they are read, where
// Qt's binding would make UTF-16 of them and the engine UTF-8 again.
#include "SqliteDialect.h"

#include "SqliteApi.h"

namespace records {

std::optional<bool> SqliteDialect::bulkLoad(QSqlDatabase &db, TestSource &source,
                                            std::deque<qint64> &origins,
                                            const std::function<void()> &answered, QSqlError *error,
                                            qint64 *refused)
{
    const sqlite::Api &api = sqlite::api();
    void *connection = sqlite::handleOf(db);
    if (!api.usable() || !connection)
        return std::nullopt; // Qt's own binding does it, more slowly
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?)")
                               .arg(quoted(QStringLiteral("Commands")),
                                    quotedFields(kind()).join(QStringLiteral(", ")))
                               .toUtf8();
    sqlite::Statement insert;
    if (insert.prepare(connection, sql) != sqlite::Ok) {
        *error = sqlite::engineError(connection, QStringLiteral("Unable to prepare the insert"));
        return false;
    }
    while (const auto fields = source.nextUtf8()) {
        for (size_t i = 0; i < fields->size(); ++i) {
            const QByteArray &bytes = (*fields)[i]; // never a null pointer: "" when empty
            // SQLITE_STATIC (null): the engine reads the bytes in place; they are unbound below
            // before they go.
            api.bindText(insert.get(), int(i) + 1, bytes.constData(), int(bytes.size()), nullptr);
        }
        if (api.step(insert.get()) != sqlite::Done) {
            *error = sqlite::engineError(connection, QStringLiteral("Unable to execute statement"));
            *refused = source.origin();
            return false;
        }
        api.reset(insert.get());
        api.clearBindings(insert.get());
        origins.push_back(source.origin());
        if (origins.size() % 4096 == 0)
            answered();
    }
    return true;
}

} // namespace records
