// korvanetest-library: sets up and moves the shared test library. Stores are named as on
// line 1 of CommandsPos.ini: a postgresql:// URI or an SQLite file path.
#include "records/ShownLocation.h"
#include "records/StoreFactory.h"
#include "records/TestCsv.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

namespace {

const char *const Usage =
    "usage: korvanetest-library create STORE\n"
    "       korvanetest-library copy FROM-STORE TO-STORE\n"
    "       korvanetest-library export STORE FILE.csv     (- for standard output)\n"
    "       korvanetest-library import FILE.csv STORE     (- for standard input)\n"
    "A STORE is a postgresql://user@host:port/database URI (no password: that goes in\n"
    "~/.pgpass or pg_service.conf) or the path of an SQLite file.\n";

QString shown(const QString &location)
{
    return records::shownLocation(location);
}

int failed(const QString &message)
{
    std::fprintf(stderr, "korvanetest-library: %s\n", qPrintable(message));
    return 1;
}

void said(const QString &message)
{
    std::fprintf(stdout, "%s\n", qPrintable(message));
}

std::unique_ptr<records::TestStore> openStore(const QString &path, QString *error)
{
    auto store = records::makeTestStore(path);
    if (!store->open(path)) {
        *error = store->lastError();
        return nullptr;
    }
    return store;
}

// Where each test came from, for messages: "line 7 of FILE", "record 7 of STORE".
using Origin = std::function<QString(qint64)>;

// Appends every test of the source under one commit, or none; the reason when none.
std::optional<qint64> append(records::TestStore &store, records::TestSource &source,
                             const Origin &origin, QString *error)
{
    using Status = records::Appended::Status;
    const records::Appended appended = store.appendAll(source);
    switch (appended.status) {
    case Status::Added:
        return appended.count;
    case Status::IdTaken:
        if (appended.firstOrigin)
            *error = QStringLiteral("%1: Test ID \"%2\" repeats the Test ID of %3 (letter case "
                                    "aside); nothing was added to %4")
                         .arg(origin(appended.origin), appended.id, origin(*appended.firstOrigin),
                              shown(store.path()));
        else
            *error = QStringLiteral("%1: %2 holds Test ID \"%3\" already (letter case aside); "
                                    "nothing was added to it")
                         .arg(origin(appended.origin), shown(store.path()), appended.id);
        return std::nullopt;
    case Status::SourceFailed:
        *error = source.error() + QStringLiteral("; nothing was added to ") + shown(store.path());
        return std::nullopt;
    case Status::Failed:
        if (appended.origin > 0) {
            *error = QStringLiteral("%1: %2 Nothing was added to %3.")
                         .arg(origin(appended.origin), store.lastError(), shown(store.path()));
            return std::nullopt;
        }
        break;
    }
    *error = store.lastError();
    return std::nullopt;
}

// A CSV file read a record at a time; each test's origin is the line it begins on.
class CsvSource : public records::TestSource
{
public:
    CsvSource(QIODevice &in, const QString &name) : m_reader(in), m_name(name) {}
    std::optional<records::TestRecord> next() override { return m_reader.next(); }
    std::optional<std::array<QByteArray, 4>> nextUtf8() override { return m_reader.nextUtf8(); }
    QString error() const override
    {
        return m_reader.error().isEmpty() ? QString()
                                          : QStringLiteral("%1: %2").arg(m_name, m_reader.error());
    }
    qint64 origin() const override { return m_reader.line(); }

private:
    records::CsvReader m_reader;
    QString m_name;
};

int create(const QString &path)
{
    QString error;
    if (!records::createLibrary(path, &error))
        return failed(error.replace(path, shown(path)));
    said(QStringLiteral("created table Commands with index CmdID in %1").arg(shown(path)));
    return 0;
}

int copy(const QString &from, const QString &to)
{
    QString error;
    auto source = openStore(from, &error);
    auto target = source ? openStore(to, &error) : nullptr;
    if (!target)
        return failed(error);
    bool unreadable = false;
    const auto present = target->firstRow(&unreadable);
    if (unreadable)
        return failed(target->lastError());
    if (present)
        return failed(QStringLiteral("%1 holds tests already; copy into an empty library, so "
                                     "that the stored order stays that of %2")
                          .arg(shown(to), shown(from)));
    const auto rows = source->readInOrder();
    const auto record = [&from](qint64 i) {
        return QStringLiteral("record %1 of %2").arg(i).arg(shown(from));
    };
    const auto copied = append(*target, *rows, record, &error);
    if (!copied)
        return failed(error);
    said(QStringLiteral("copied %1 tests from %2 to %3").arg(*copied).arg(shown(from), shown(to)));
    return 0;
}

// All of `bytes`, or false: a write cut short (a full disk, a file size limit) is tried
// again for the rest, which then gives the system's reason.
bool writeAll(QIODevice &out, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Why `file` cannot take an export, or nothing: the export replaces it whole, so it must be
// a regular file (or none yet), and neither the library being read nor an entry of its own.
QString notExportTarget(const QString &file, const QString &store)
{
    struct stat target
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &target) != 0)
        return {};
    if (!S_ISREG(target.st_mode))
        return QStringLiteral("%1 is not a regular file; name a new or regular file, or - for "
                              "standard output")
            .arg(shown(file));
    for (const char *entry : {"", "-wal", "-journal", "-shm"}) {
        struct stat library
        {
        };
        if (::stat(QFile::encodeName(store + QLatin1String(entry)).constData(), &library) == 0 &&
            library.st_dev == target.st_dev && library.st_ino == target.st_ino)
            return QStringLiteral("%1 is the test library itself; nothing was exported")
                .arg(shown(file));
    }
    return {};
}

// Writes the CSV a test at a time; a failed read leaves no file (or, on standard output,
// ends the output short and fails).
int exportCsv(const QString &path, const QString &file)
{
    QString error;
    auto store = openStore(path, &error);
    if (!store)
        return failed(error);
    const bool toStdout = file == QLatin1String("-");
    if (const QString refusal = toStdout ? QString() : notExportTarget(file, path);
        !refusal.isEmpty())
        return failed(refusal);
    QFile stdOut;
    QSaveFile saved(file);
    QIODevice &out = toStdout ? static_cast<QIODevice &>(stdOut) : saved;
    const bool opened =
        toStdout ? stdOut.open(stdout, QIODevice::WriteOnly) : saved.open(QIODevice::WriteOnly);
    if (!opened)
        return failed(QStringLiteral("%1: %2").arg(shown(file), out.errorString()));
    const auto rows = store->readInOrder();
    bool written = writeAll(out, records::csvHeader());
    qint64 count = 0;
    while (written) {
        const auto test = rows->next();
        if (!test)
            break;
        ++count;
        // Nothing is written rather than a byte changed.
        if (const QString refusal = records::notCsvText(*test); !refusal.isEmpty()) {
            if (!toStdout)
                saved.cancelWriting();
            return failed(QStringLiteral("record %1 of %2 (Test ID \"%3\"): %4; %5")
                              .arg(count)
                              .arg(shown(path), test->CmdID, refusal,
                                   toStdout ? QStringLiteral("the export stopped before it")
                                            : QStringLiteral("nothing was exported")));
        }
        written = writeAll(out, records::csvRecord(*test));
    }
    if (!rows->error().isEmpty())
        return failed(rows->error());
    if (!written || (!toStdout && !saved.commit()) || (toStdout && !stdOut.flush()))
        return failed(QStringLiteral("%1: %2").arg(shown(file), out.errorString()));
    if (!toStdout)
        said(QStringLiteral("exported %1 tests from %2 to %3")
                 .arg(count)
                 .arg(shown(path), shown(file)));
    return 0;
}

int importCsv(const QString &file, const QString &path)
{
    QFile in(file);
    const bool opened = file == QLatin1String("-") ? in.open(stdin, QIODevice::ReadOnly)
                                                   : in.open(QIODevice::ReadOnly);
    if (!opened)
        return failed(QStringLiteral("%1: %2").arg(shown(file), in.errorString()));
    QString error;
    auto store = openStore(path, &error);
    if (!store)
        return failed(error);
    // A file name is shown as a store's is: a connection string given in its place keeps
    // its secrets.
    const QString name = shown(file);
    CsvSource source(in, name);
    const auto line = [&name](qint64 n) { return QStringLiteral("%1 line %2").arg(name).arg(n); };
    const auto imported = append(*store, source, line, &error);
    if (!imported)
        return failed(error);
    said(QStringLiteral("imported %1 tests from %2 into %3").arg(*imported).arg(name, shown(path)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Past a file size limit a write fails with its reason (EFBIG) instead of ending the
    // tool, so a cut export is reported and its file left unreplaced.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (args.size() == 1 &&
        (command == QLatin1String("--help") || command == QLatin1String("-h"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (command == QLatin1String("create") && args.size() == 2)
        return create(args.at(1));
    if (command == QLatin1String("copy") && args.size() == 3)
        return copy(args.at(1), args.at(2));
    if (command == QLatin1String("export") && args.size() == 3)
        return exportCsv(args.at(1), args.at(2));
    if (command == QLatin1String("import") && args.size() == 3)
        return importCsv(args.at(1), args.at(2));
    std::fputs(Usage, stderr);
    return 2;
}
