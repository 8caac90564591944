// Line 1 of CommandsPos.ini as it becomes the test database: a server URI is refused when it
// holds a password or a parameter libpq would not get as written, and an SQLite path becomes
// a URI that names exactly that file.
#include "FuzzSupport.h"

#include "records/PostgresDialect.h"
#include "records/SqliteDialect.h"
#include "records/StoreFactory.h"
#include "settings/Settings.h"
#include "settings/StationFiles.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

void checkServerUri(const QString &uri)
{
    const QString refusal = records::PostgresDialect::refusal(uri);
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.password().isEmpty())
        FUZZ_CHECK(!refusal.isEmpty());
    // Names as libpq reads them: decoded, a blank before '=' allowed.
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        const QString name = key.trimmed().toLower();
        if (name == QLatin1String("password") || name == QLatin1String("sslpassword"))
            FUZZ_CHECK(!refusal.isEmpty());
        // A URI taken reaches libpq with every parameter as written.
        if (refusal.isEmpty()) {
            FUZZ_CHECK(!key.isEmpty() && !value.contains(QLatin1Char(';')));
            for (const QChar c : key)
                FUZZ_CHECK((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           c == QLatin1Char('_'));
        }
    }
}

// SQLite reads "file:" URIs as: an authority after "//" (only empty or "localhost" allowed),
// then a path with %HH escapes, up to '?' or '#'.
void checkSqliteUri(const QString &path)
{
    const QString uri = records::SqliteDialect::uriFor(path);
    FUZZ_CHECK(uri.startsWith(QLatin1String("file:")) && uri.endsWith(QLatin1String("?mode=rw")));
    QString rest = uri.mid(5, uri.size() - 5 - 8);
    FUZZ_CHECK(!rest.contains(QLatin1Char('?')) && !rest.contains(QLatin1Char('#')));
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString authority = rest.mid(2, slash < 0 ? -1 : slash - 2);
        FUZZ_CHECK(authority.isEmpty() || authority == QLatin1String("localhost"));
        rest = slash < 0 ? QString() : rest.mid(slash);
    }
    FUZZ_CHECK(QByteArray::fromPercentEncoding(rest.toLatin1()) == path.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::writeScratchFile(station::positionFile, fuzz::bytesOf(data, size));
    const auto path = settings::readDatabasePath(fuzz::scratchFolder());
    if (!path.value)
        return 0;
    const auto store = records::makeTestStore(*path.value);
    FUZZ_CHECK(store != nullptr);
    if (records::PostgresDialect::isServerUri(*path.value))
        checkServerUri(*path.value);
    else
        checkSqliteUri(*path.value);
    return 0;
}
