// korvanetest-library: sets up and moves the shared test library. Stores are named as on
// line 1 of CommandsPos.ini: a postgresql:// URI or an SQLite file path.
#include "records/StoreFactory.h"
#include "records/TestCsv.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <cstdio>
#include <functional>

namespace {

const char *const Usage =
    "usage: korvanetest-library create STORE\n"
    "       korvanetest-library copy FROM-STORE TO-STORE\n"
    "       korvanetest-library export STORE FILE.csv     (- for standard output)\n"
    "       korvanetest-library import FILE.csv STORE     (- for standard input)\n"
    "A STORE is a postgresql://user@host:port/database URI (no password: that goes in\n"
    "~/.pgpass or pg_service.conf) or the path of an SQLite file.\n";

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
using Origin = std::function<QString(qsizetype)>;

// Why a test was not added: its Test ID is held by a test added before it in this batch,
// or by one the store held already.
QString clash(const records::TestRecord &test, const QString &from,
              const std::optional<QString> &firstFrom, const QString &to)
{
    if (firstFrom)
        return QStringLiteral("%1: Test ID \"%2\" repeats the Test ID of %3 (letter case "
                              "aside); nothing was added to %4")
            .arg(from, test.CmdID, *firstFrom, to);
    return QStringLiteral("%1: %2 holds Test ID \"%3\" already (letter case aside); nothing "
                          "was added to it")
        .arg(from, to, test.CmdID);
}

// Appends the tests in their order under one commit: all of them or none. A test whose
// Test ID the library holds already, or an earlier test holds, stops it all.
bool append(records::TestStore &store, const QList<records::TestRecord> &tests,
            const Origin &origin, QString *error)
{
    QHash<records::RowId, qsizetype> added;
    bool ok = store.beginBatch();
    for (qsizetype i = 0; ok && i < tests.size(); ++i) {
        const records::Inserted inserted = store.insertRow(tests.at(i));
        ok = bool(inserted);
        if (inserted.status == records::Inserted::Status::IdTaken) {
            const auto first = added.constFind(inserted.row);
            *error = clash(tests.at(i), origin(i),
                           first == added.constEnd() ? std::nullopt : std::optional(origin(*first)),
                           store.path());
            store.endBatch(false);
            return false;
        }
        added.insert(*inserted, i);
    }
    if (ok && store.endBatch(true))
        return true;
    *error = store.lastError();
    store.endBatch(false);
    return false;
}

int create(const QString &path)
{
    QString error;
    if (!records::createLibrary(path, &error))
        return failed(error);
    said(QStringLiteral("created table Commands with index CmdID in %1").arg(path));
    return 0;
}

int copy(const QString &from, const QString &to)
{
    QString error;
    auto source = openStore(from, &error);
    auto target = source ? openStore(to, &error) : nullptr;
    if (!target)
        return failed(error);
    const auto tests = source->readAll();
    if (!tests)
        return failed(source->lastError());
    bool unreadable = false;
    const auto present = target->firstRow(&unreadable);
    if (unreadable)
        return failed(target->lastError());
    if (present)
        return failed(QStringLiteral("%1 holds tests already; copy into an empty library, so "
                                     "that the stored order stays that of %2")
                          .arg(to, from));
    const auto record = [&from](qsizetype i) {
        return QStringLiteral("record %1 of %2").arg(i + 1).arg(from);
    };
    if (!append(*target, *tests, record, &error))
        return failed(error);
    said(QStringLiteral("copied %1 tests from %2 to %3").arg(tests->size()).arg(from, to));
    return 0;
}

int exportCsv(const QString &path, const QString &file)
{
    QString error;
    auto store = openStore(path, &error);
    if (!store)
        return failed(error);
    const auto tests = store->readAll();
    if (!tests)
        return failed(store->lastError());
    const QByteArray csv = records::testsToCsv(*tests);
    if (file == QLatin1String("-"))
        return std::fwrite(csv.constData(), 1, csv.size(), stdout) == size_t(csv.size()) ? 0 : 1;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit())
        return failed(QStringLiteral("%1: %2").arg(file, out.errorString()));
    said(QStringLiteral("exported %1 tests from %2 to %3").arg(tests->size()).arg(path, file));
    return 0;
}

int importCsv(const QString &file, const QString &path)
{
    QFile in(file);
    const bool opened = file == QLatin1String("-") ? in.open(stdin, QIODevice::ReadOnly)
                                                   : in.open(QIODevice::ReadOnly);
    if (!opened)
        return failed(QStringLiteral("%1: %2").arg(file, in.errorString()));
    QString error;
    QList<int> lines;
    const auto tests = records::testsFromCsv(in.readAll(), &error, &lines);
    if (!tests)
        return failed(QStringLiteral("%1: %2").arg(file, error));
    const auto line = [&file, &lines](qsizetype i) {
        return QStringLiteral("%1 line %2").arg(file).arg(lines.at(i));
    };
    auto store = openStore(path, &error);
    if (!store || !append(*store, *tests, line, &error))
        return failed(error);
    said(QStringLiteral("imported %1 tests from %2 into %3").arg(tests->size()).arg(file, path));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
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
