// Creates a station folder with working default files; an existing file is never replaced.
#include "gpib/BoardTable.h"
#include "records/Schema.h"
#include "settings/AtomicFile.h"
#include "settings/FolderFile.h"
#include "settings/StationFiles.h"
#include "settings/TextLines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <variant>

namespace {

int failures = 0;

void report(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
}

void reportCreation(const QString &path, const text::CreationResult &result)
{
    switch (result.outcome) {
    case text::Creation::Created:
    case text::Creation::Exists:
        // New or kept, a file gets the folder's group and rules through its descriptor (a
        // link put at the name is refused, never followed): a folder shared after its files
        // were made leaves none that the group cannot write. The content is never touched.
        if (const QString error = station::applyFolderRules(QFileInfo(path).absolutePath(),
                                                            QFileInfo(path).fileName());
            !error.isEmpty()) {
            // A kept entry the program will refuse (a link, a FIFO) is named, and left.
            const bool kept = result.outcome == text::Creation::Exists;
            report(QStringLiteral("%1 %2: %3").arg(kept ? "WARNING " : "FAILED  ", path, error));
            failures += kept ? 0 : 1;
            break;
        }
        report(QString::fromLatin1(result.outcome == text::Creation::Created ? "created  %1"
                                                                             : "kept     %1")
                   .arg(path));
        break;
    case text::Creation::Failed:
        report(QStringLiteral("FAILED   %1: %2").arg(path, result.reason));
        ++failures;
        break;
    }
}

void writeIfMissing(const QString &path, const QByteArray &content)
{
    reportCreation(path, text::createIfAbsent(path, content));
}

QByteArray templateFile(const QString &name)
{
    QFile file(QStringLiteral(":/station/") + name);
    file.open(QIODevice::ReadOnly);
    return text::joinLinesCrLf(text::splitLines(file.readAll()));
}

void createDatabaseIfMissing(const QString &path)
{
    const QList<QStringList> examples{
        {QStringLiteral("IDN1"), QStringLiteral("*IDN?"), QStringLiteral("*OPC?"),
         QStringLiteral("Identification query.\r\nNo connections needed.")},
        {QStringLiteral("RST1"), QStringLiteral("*CLS"), QStringLiteral("*RST"),
         QStringLiteral("Clears status and resets the instrument to its defaults.")},
    };
    reportCreation(path, records::createDatabaseIfAbsent(path, examples));
}

} // namespace

const char *const usage =
    "Usage: korvanetest-setup [FOLDER]\n"
    "Creates the station folder FOLDER (default %1) and every missing file in it with its\n"
    "default content; existing files are kept. New files get the folder's rules: readable and\n"
    "writable by the folder's group when the folder is.\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "  --         ends the options (for a folder whose name begins with '-')\n";

// The folder to set up, or an exit code when the arguments ask for no set-up.
std::variant<QString, int> parseArguments(const QStringList &args)
{
    QStringList folders;
    bool options = true;
    for (const QString &arg : args.mid(1)) {
        if (options && arg == QLatin1String("--")) {
            options = false;
        } else if (options && arg == QLatin1String("--help")) {
            std::fputs(qPrintable(QString::fromLatin1(usage).arg(station::defaultFolder())),
                       stdout);
            return 0;
        } else if (options && arg == QLatin1String("--version")) {
            std::fprintf(stdout, "korvanetest-setup %s\n", KORVANE_VERSION);
            return 0;
        } else if (options && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            std::fprintf(stderr, "korvanetest-setup: unknown option %s\n%s", qPrintable(arg),
                         qPrintable(QString::fromLatin1(usage).arg(station::defaultFolder())));
            return 2;
        } else {
            folders.append(arg);
        }
    }
    if (folders.size() > 1) {
        std::fprintf(stderr, "korvanetest-setup: one folder at most, %lld given\n",
                     qlonglong(folders.size()));
        return 2;
    }
    return folders.isEmpty() ? station::defaultFolder() : folders.first();
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto parsed = parseArguments(app.arguments());
    if (const int *code = std::get_if<int>(&parsed))
        return *code;
    // CommandsPos.ini must name the database wherever the program is started from.
    const QString folder = QDir(std::get<QString>(parsed)).absolutePath();
    if (!QDir().mkpath(folder)) {
        report(QStringLiteral("FAILED   cannot create the folder %1").arg(folder));
        return 1;
    }
    const QString database = station::path(folder, station::databaseFile);
    writeIfMissing(station::path(folder, station::positionFile),
                   text::joinLinesCrLf({QDir::toNativeSeparators(database).toUtf8()}));
    writeIfMissing(station::path(folder, station::paramsFile), templateFile(station::paramsFile));
    writeIfMissing(station::path(folder, gpib::BoardTable::fileName()),
                   templateFile(gpib::BoardTable::fileName()));
    writeIfMissing(station::path(folder, station::helpFile), templateFile(station::helpFile));
    createDatabaseIfMissing(database);
    return failures == 0 ? 0 : 1;
}
