// The station set-up tool as a real second process on real folders: what it creates, what
// it keeps, and what a failed creation leaves.
#include "settings/TextLines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {

const QStringList stationFiles{"Commands.db", "CommandsParams.ini", "CommandsPos.ini",
                               "GpibBoards.ini", "KorvaneHelp.txt"};

struct Run
{
    int exitCode = -1;
    QStringList lines;
};

// Runs the tool in `workDir`; with `fileSizeLimit` every write past that many bytes fails,
// as on a full disk.
Run runSetup(const QString &workDir, const QString &folder, long fileSizeLimit = 0)
{
    QProcess setup;
    setup.setWorkingDirectory(workDir);
    if (fileSizeLimit > 0) {
        setup.setChildProcessModifier([fileSizeLimit] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    setup.start(QStringLiteral(SETUP_PATH), {folder});
    if (!setup.waitForFinished(60000))
        return {};
    return {setup.exitCode(), QString::fromUtf8(setup.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList filesIn(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    return files;
}

int storedTests(const QString &path)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM Commands")) &&
            query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase("check");
    return count;
}

} // namespace

class StationSetupTest : public QObject
{
    Q_OBJECT

private slots:
    void relativeFolderGivesAbsoluteDatabasePath();
    void existingFilesKeptByteForByte();
    void failedCreationLeavesNothing();
};

void StationSetupTest::relativeFolderGivesAbsoluteDatabasePath()
{
    QTemporaryDir dir;
    const Run run = runSetup(dir.path(), "station");
    QCOMPARE(run.exitCode, 0);
    const QString folder = QDir(dir.path()).absoluteFilePath("station");
    QCOMPARE(filesIn(folder), stationFiles);
    QCOMPARE(run.lines.filter("created").size(), 5);
    const QByteArray position = readFile(folder + "/CommandsPos.ini");
    QCOMPARE(position, (folder + "/Commands.db").toUtf8() + "\r\n");
    QVERIFY(QDir::isAbsolutePath(QString::fromUtf8(text::splitLines(position).first())));
    QCOMPARE(storedTests(folder + "/Commands.db"), 2);
    QCOMPARE(QFile::permissions(folder + "/Commands.db") & QFile::ReadOther, QFile::ReadOther);
}

void StationSetupTest::existingFilesKeptByteForByte()
{
    QTemporaryDir dir;
    const QByteArray params("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\ncaf\xE9\r\n 1 \r\n");
    const QByteArray notADatabase("kept as it is");
    QFile params0(dir.filePath("CommandsParams.ini"));
    QVERIFY(params0.open(QIODevice::WriteOnly));
    params0.write(params);
    params0.close();
    QFile db(dir.filePath("Commands.db"));
    QVERIFY(db.open(QIODevice::WriteOnly));
    db.write(notADatabase);
    db.close();

    const Run run = runSetup(dir.path(), dir.path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.lines.contains("kept     " + dir.filePath("CommandsParams.ini")));
    QVERIFY(run.lines.contains("kept     " + dir.filePath("Commands.db")));
    QCOMPARE(readFile(dir.filePath("CommandsParams.ini")), params);
    QCOMPARE(readFile(dir.filePath("Commands.db")), notADatabase);
    QCOMPARE(filesIn(dir.path()), stationFiles);
}

void StationSetupTest::failedCreationLeavesNothing()
{
    // 2,000 bytes: the two settings files and the board table fit, the help text and the
    // database do not.
    QTemporaryDir dir;
    const Run failed = runSetup(dir.path(), dir.path(), 2000);
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.lines.filter("FAILED").size(), 2);
    QVERIFY(failed.lines.filter("FAILED").first().contains("KorvaneHelp.txt"));
    QVERIFY(failed.lines.filter("FAILED").last().contains("Commands.db"));
    QCOMPARE(filesIn(dir.path()),
             QStringList({"CommandsParams.ini", "CommandsPos.ini", "GpibBoards.ini"}));

    // Nothing half-made is taken for a file to keep: the next run creates the two.
    const Run again = runSetup(dir.path(), dir.path());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.lines.filter("created").size(), 2);
    QCOMPARE(filesIn(dir.path()), stationFiles);
    QCOMPARE(storedTests(dir.filePath("Commands.db")), 2);
}

QTEST_GUILESS_MAIN(StationSetupTest)
#include "test_station_setup.moc"
