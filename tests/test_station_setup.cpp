// The station set-up tool as a real second process on real folders: what it creates, what
// it keeps, and what a failed creation leaves.
#include "settings/TextLines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
Run runSetup(const QString &workDir, const QStringList &args, long fileSizeLimit = 0,
             QString *errors = nullptr)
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
    setup.start(QStringLiteral(SETUP_PATH), args);
    if (!setup.waitForFinished(60000))
        return {};
    if (errors)
        *errors = QString::fromUtf8(setup.readAllStandardError());
    return {setup.exitCode(), QString::fromUtf8(setup.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
}

Run runSetup(const QString &workDir, const QString &folder, long fileSizeLimit = 0)
{
    return runSetup(workDir, QStringList{folder}, fileSizeLimit);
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
    void options_data();
    void options();
    void groupFolderGivesGroupWritableFiles();
    void engineNeverOpensNamesInTheSharedFolder();
};

void StationSetupTest::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");    // on standard output, or on standard error when failed
    QTest::addColumn<QString>("created"); // the folder made in the working folder; empty: none
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: korvanetest-setup"
                            << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "korvanetest-setup 0."
                               << "";
    QTest::newRow("unknown option refused") << QStringList{"--hlep"} << 2 << "unknown option --hlep"
                                            << "";
    QTest::newRow("unknown short option refused")
        << QStringList{"-f", "x"} << 2 << "unknown option -f"
        << "";
    QTest::newRow("two folders refused") << QStringList{"a", "b"} << 2 << "one folder at most"
                                         << "";
    QTest::newRow("-- ends the options") << QStringList{"--", "--help"} << 0 << "created"
                                         << "--help";
}

void StationSetupTest::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(QString, created);
    QTemporaryDir dir;
    QString errors;
    const Run run = runSetup(dir.path(), args, 0, &errors);
    QCOMPARE(run.exitCode, exitCode);
    const QString shown = exitCode == 0 ? run.lines.join('\n') : errors;
    QVERIFY2(shown.contains(says), qPrintable(shown));
    const QStringList made = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(made, created.isEmpty() ? QStringList() : QStringList{created});
}

// A folder shared by a group, as the package makes it: every file made is group-writable
// whatever the umask of the one who runs the tool, and nothing is set-id or executable.
void StationSetupTest::groupFolderGivesGroupWritableFiles()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("station");
    QVERIFY(QDir().mkdir(folder));
    // First a private folder, as scripts/run.sh made one; then it is shared (the package's
    // postinst does this) and the tool run again: the kept files are brought to its rules.
    for (const mode_t mode : {0700, 02775}) {
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode) == 0);
        QProcess setup;
        setup.setChildProcessModifier([] { ::umask(077); });
        setup.start(QStringLiteral(SETUP_PATH), {folder});
        QVERIFY(setup.waitForFinished(60000));
        QCOMPARE(setup.exitCode(), 0);
    }
    for (const QString &name : stationFiles) {
        struct stat info = {};
        QVERIFY(::lstat(QFile::encodeName(folder + "/" + name).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0664);
    }
}

// Every name the engine opens (the database, its journals) could be swapped by another
// operator for a link to a file of the one running the tool: in the shared folder only the
// finished files' names and their private O_EXCL temporaries appear, never a journal.
void StationSetupTest::engineNeverOpensNamesInTheSharedFolder()
{
    QTemporaryDir dir;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                              IN_CREATE | IN_MOVED_TO) >= 0);
    const Run run = runSetup(dir.path(), dir.path());
    QCOMPARE(run.exitCode, 0);
    QStringList seen;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0)
                seen << QString::fromLocal8Bit(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    QVERIFY(seen.contains("Commands.db"));
    for (const QString &name : std::as_const(seen))
        QVERIFY2(stationFiles.contains(name) ||
                     QRegularExpression("^(" + stationFiles.join('|').replace(".", "\\.") +
                                        ")\\.[A-Za-z0-9]{6}$")
                         .match(name)
                         .hasMatch(),
                 qPrintable(seen.join(", ")));
}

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
