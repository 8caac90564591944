// Saves of the settings file and the help file against a process killed at any moment: the
// files stay whole, the temporaries of a save get the folder's rules and the next save removes
// them; a save never writes through a link and never takes over the mode of the file replaced.
#include "help/HelpText.h"
#include "settings/AtomicFile.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Variant 0 and variant 1 differ in the password and in cardState, so the two saved settings files
// differ. The board and address lists stay the same.
settings::StationSettings values(int variant)
{
    settings::StationSettings s;
    s.boardIndex = {"0", "1", "2"};
    s.primaryAddress = {"4", "5", "6"};
    s.password = variant == 0 ? QStringLiteral("old secret") : QStringLiteral("a new secret");
    s.cardState = variant;
    return s;
}

// Variant 0 gives 20000 'o' characters and variant 1 gives 20007 'n' characters, so a file that
// mixes parts of both matches neither expected content.
QString helpText(int variant)
{
    // Long enough that a save takes more than one write of the disk's page size.
    return QString(20000 + 7 * variant, QLatin1Char(variant == 0 ? 'o' : 'n'));
}

// Writes the settings file first, then the help file, into the same folder. Both results are
// ignored, so a failed save shows only through the content checks.
void saveBoth(const QString &folder, int variant)
{
    settings::saveSettings(folder, values(variant));
    help::writeHelpFile(QDir(folder).filePath("KorvaneHelp.txt"), helpText(variant),
                        help::Encoding::Utf8);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", which matches no expected content, so a
    // vanished file fails the contains checks.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Everything in the folder but the two files saved.
QStringList leftBehind(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.removeOne("CommandsParams.ini");
    names.removeOne("KorvaneHelp.txt");
    return names;
}

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    // Keeps the permission, set-id and sticky bits. A failed stat reads as 0.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// Each slot uses its own temporary folder, so no case sees another case's files.
class AtomicSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void killedSavesLeaveOldOrNewContent();
    void staleTemporaryRemovedLiveOneKept();
    void savedFileGetsTheFolderRules_data();
    void savedFileGetsTheFolderRules();
    void linkAtTheNameRefused_data();
    void linkAtTheNameRefused();
};

void AtomicSaveTest::killedSavesLeaveOldOrNewContent()
{
    QTemporaryDir dir;
    // A folder shared by a group: the saved files (and their temporaries) are group-writable.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::WriteGroup | QFile::ExeGroup));
    const QString params = dir.filePath("CommandsParams.ini");
    const QString helpPath = dir.filePath("KorvaneHelp.txt");
    saveBoth(dir.path(), 0);
    // From here on the settings file is 0660, and every later check expects it to stay exactly
    // that.
    QVERIFY(QFile::setPermissions(params, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::WriteGroup));
    // The only two contents a reader may ever see: one whole old file or one whole new file. The
    // help contents carry the CRLF the writer appends.
    const QList<QByteArray> paramsContents = {settings::settingsFileContent(values(0)),
                                              settings::settingsFileContent(values(1))};
    const QList<QByteArray> helpContents = {
        *help::encode(helpText(0) + "\r\n", help::Encoding::Utf8),
        *help::encode(helpText(1) + "\r\n", help::Encoding::Utf8)};
    int temporariesSeen = 0;
    // Each round starts a child in save-loop mode and waits for its "saving" line. It then kills
    // the child with SIGKILL after 0 to 3999 µs, so the kill lands at random points inside a save.
    for (int kill = 0; kill < 400; ++kill) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), {"--save-loop", dir.path()});
        QVERIFY(saver.waitForReadyRead(30000)); // "saving" once its loop is under way
        std::this_thread::sleep_for(
            std::chrono::microseconds(QRandomGenerator::global()->bounded(4000)));
        ::kill(static_cast<pid_t>(saver.processId()), SIGKILL);
        QVERIFY(saver.waitForFinished(30000));
        QVERIFY2(paramsContents.contains(readAll(params)), qPrintable(readAll(params).left(80)));
        QVERIFY2(helpContents.contains(readAll(helpPath)), qPrintable(readAll(helpPath).left(80)));
        QCOMPARE(modeOf(params), mode_t(0660));
        // Whatever else is in the folder after a kill must be a temporary of one of the two files,
        // named with the dot prefix and ".saving-".
        for (const QString &name : leftBehind(dir.path())) {
            ++temporariesSeen;
            // Never readable by more than the file it was to replace.
            const mode_t mode = modeOf(dir.filePath(name));
            QVERIFY2(name.startsWith(".CommandsParams.ini.saving-") ||
                         name.startsWith(".KorvaneHelp.txt.saving-"),
                     qPrintable(name));
            const QString of = name.startsWith(".CommandsParams") ? params : helpPath;
            // The temporary may have no permission bit that its target lacks. For example, against
            // a 0660 target, 0600 passes and 0664 fails.
            QVERIFY2((mode & ~modeOf(of)) == 0, qPrintable(name));
        }
    }
    qInfo("400 kills, %d temporaries of killed saves found before the next save", temporariesSeen);
    // The killed savers are gone and hold no locks, so this save must remove every temporary they
    // left.
    saveBoth(dir.path(), 1);
    QCOMPARE(leftBehind(dir.path()), QStringList());
    QCOMPARE(readAll(params), paramsContents[1]);
}

void AtomicSaveTest::staleTemporaryRemovedLiveOneKept()
{
    QTemporaryDir dir;
    // The stale and live names follow the dot-prefixed temporary pattern. The third name lacks the
    // leading dot, so it must be left alone.
    const QString stale = dir.filePath(".CommandsParams.ini.saving-Ab12Cd");
    const QString live = dir.filePath(".CommandsParams.ini.saving-Ef34Gh");
    const QString other = dir.filePath("CommandsParams.ini.saving-notours");
    for (const QString &path : {stale, live, other}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("partial");
    }
    // A save in progress holds a lock on its temporary for as long as its process lives.
    QFile held(live);
    QVERIFY(held.open(QIODevice::ReadOnly));
    // The exclusive lock is held until `held` is destroyed, across the save below. Only the
    // unlocked temporary may be removed.
    QCOMPARE(::flock(held.handle(), LOCK_EX), 0);
    // An empty string from saveSettings means success.
    QCOMPARE(settings::saveSettings(dir.path(), values(1)), QString());
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(live));
    QVERIFY(QFile::exists(other));
    QCOMPARE(readAll(dir.filePath("CommandsParams.ini")), settings::settingsFileContent(values(1)));
}

void AtomicSaveTest::savedFileGetsTheFolderRules_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("oldMode"); // of the file replaced; -1: none
    QTest::addColumn<int>("expected");
    // In every row, the expected mode is the folder's read and write bits, with no execute or
    // set-id bits, whatever the umask or the old mode. For example, 02775 gives 0664, and 0750
    // gives 0640.
    QTest::newRow("group folder, umask 022, new file") << 02775 << 022 << -1 << 0664;
    QTest::newRow("group folder, umask 077, new file") << 02770 << 077 << -1 << 0660;
    QTest::newRow("private folder, umask 000") << 0700 << 0 << -1 << 0600;
    QTest::newRow("set-id program replaced") << 02775 << 022 << 06775 << 0664;
    QTest::newRow("private file in a group folder") << 02770 << 022 << 0600 << 0660;
    QTest::newRow("world-writable file in a closed folder") << 0750 << 0 << 0666 << 0640;
}

void AtomicSaveTest::savedFileGetsTheFolderRules()
{
    QFETCH(int, folderMode);
    QFETCH(int, umask);
    QFETCH(int, oldMode);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(folderMode)), 0);
    const QString marker = dir.filePath("HelpModuleItem.ini");
    const QString path = dir.filePath("KorvaneHelp.txt");
    // When oldMode is not -1, all three names first get a four-byte file with that mode, including
    // set-id bits, for the save to replace.
    for (const QString &file : {path, marker, dir.filePath("CommandsParams.ini")}) {
        if (oldMode < 0)
            continue;
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("\x7f"
                                                            "ELF") == 4);
        old.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(oldMode)), 0);
    }
    // The umask is process-wide. It is restored before any comparison, so a failing row cannot
    // leave it changed for the rows after it.
    const mode_t before = ::umask(mode_t(umask));
    const QString saved = help::writeHelpFile(path, "text", help::Encoding::Utf8);
    const bool marked = help::writeHelpMarker(marker);
    const QString params = settings::saveSettings(dir.path(), values(1));
    ::umask(before);
    QCOMPARE(saved, QString());
    QVERIFY(marked);
    QCOMPARE(params, QString());
    for (const QString &file : {path, marker, dir.filePath("CommandsParams.ini")})
        QCOMPARE(int(modeOf(file)), expected);
    // The help writer appends CRLF to the text.
    QCOMPARE(readAll(path), QByteArray("text\r\n"));
}

void AtomicSaveTest::linkAtTheNameRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("settings file") << "CommandsParams.ini";
    QTest::newRow("help file") << "KorvaneHelp.txt";
    QTest::newRow("help marker") << "HelpModuleItem.ini";
}

void AtomicSaveTest::linkAtTheNameRefused()
{
    QFETCH(QString, name);
    QTemporaryDir dir, outside;
    // The victim lies outside the save folder. The link placed at the saved name points to it.
    const QString victim = outside.filePath("profile");
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine\n") == 5);
    }
    const QString link = dir.filePath(name);
    QVERIFY(QFile::link(victim, link));
    QString error;
    if (name == "CommandsParams.ini")
        error = settings::saveSettings(dir.path(), values(1));
    else if (name == "KorvaneHelp.txt")
        error = help::writeHelpFile(link, "planted", help::Encoding::Utf8);
    else
        error = help::writeHelpMarker(link) ? QString() : QStringLiteral("refused");
    // Every kind of save must refuse. The marker writer only returns a bool, so its message is not
    // checked.
    QVERIFY(!error.isEmpty());
    if (name != "HelpModuleItem.ini")
        QVERIFY2(error.contains("symbolic link") && error.contains(victim), qPrintable(error));
    // The victim's content is unchanged and the link is still a link: the refusal neither wrote
    // through it nor replaced it.
    QCOMPARE(readAll(victim), QByteArray("mine\n"));
    QVERIFY(QFileInfo(link).isSymLink());
    // Reading refuses it too, naming it, so that no outside file is copied into the folder.
    QVERIFY(settings::readSettingsFile(dir.path()).error.contains("symbolic link") ||
            name != "CommandsParams.ini");
    // A refused save leaves no temporary behind.
    QCOMPARE(leftBehind(dir.path()).filter(".saving-"), QStringList());
}

int main(int argc, char *argv[])
{
    // Child mode for killedSavesLeaveOldOrNewContent. It first saves variant 0 and then prints
    // "saving" for the parent's waitForReadyRead. After that it alternates variants 1, 0, 1, …
    // until it is killed.
    if (argc == 3 && QByteArray(argv[1]) == "--save-loop") {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        saveBoth(folder, 0); // removes what an earlier killed save left
        std::fputs("saving\n", stdout);
        std::fflush(stdout);
        for (int i = 1;; ++i)
            saveBoth(folder, i % 2);
    }
    // Any other arguments run the tests. A hand-written main is used so the save-loop flag is seen
    // before QTest parses the arguments.
    QCoreApplication app(argc, argv);
    AtomicSaveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_atomic_save.moc"
