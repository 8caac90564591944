// Creates a station folder with working default files; an existing file is never replaced.
#include "gpib/BoardTable.h"
#include "records/Schema.h"
#include "settings/AtomicFile.h"
#include "settings/StationFiles.h"
#include "settings/TextLines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

int failures = 0;

// In a folder shared by a group (the package gives it to one, with the setgid bit), every
// member must be able to save the files made here; the world gets no more than the folder gives.
void shareLikeFolder(const QString &path)
{
    const QFileDevice::Permissions folder = QFileInfo(QFileInfo(path).absolutePath()).permissions();
    if (!(folder & QFileDevice::WriteGroup))
        return;
    QFileDevice::Permissions mode =
        QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    if (!(folder & QFileDevice::WriteOther))
        mode &= ~QFileDevice::WriteOther;
    QFile::setPermissions(path, mode);
}

void report(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
}

void reportCreation(const QString &path, const text::CreationResult &result)
{
    switch (result.outcome) {
    case text::Creation::Created:
        shareLikeFolder(path);
        report(QStringLiteral("created  %1").arg(path));
        break;
    case text::Creation::Exists:
        report(QStringLiteral("kept     %1").arg(path));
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // CommandsPos.ini must name the database wherever the program is started from.
    const QString folder =
        QDir(args.size() > 1 ? args.at(1) : station::defaultFolder()).absolutePath();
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
