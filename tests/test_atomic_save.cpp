// Saves of the settings file and the help file against a process killed at any moment: the
// files stay whole, the temporaries of a save are private and the next save removes them.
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

settings::StationSettings values(int variant)
{
    settings::StationSettings s;
    s.boardIndex = {"0", "1", "2"};
    s.primaryAddress = {"4", "5", "6"};
    s.password = variant == 0 ? QStringLiteral("old secret") : QStringLiteral("a new secret");
    s.cardState = variant;
    return s;
}

QString helpText(int variant)
{
    // Long enough that a save takes more than one write of the disk's page size.
    return QString(20000 + 7 * variant, QLatin1Char(variant == 0 ? 'o' : 'n'));
}

void saveBoth(const QString &folder, int variant)
{
    settings::saveSettings(folder, values(variant));
    help::writeHelpFile(QDir(folder).filePath("KorvaneHelp.txt"), helpText(variant),
                        help::Encoding::Utf8);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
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
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class AtomicSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void killedSavesLeaveOldOrNewContent();
    void staleTemporaryRemovedLiveOneKept();
    void savedFileKeepsItsMode();
};

void AtomicSaveTest::killedSavesLeaveOldOrNewContent()
{
    QTemporaryDir dir;
    const QString params = dir.filePath("CommandsParams.ini");
    const QString helpPath = dir.filePath("KorvaneHelp.txt");
    saveBoth(dir.path(), 0);
    QVERIFY(QFile::setPermissions(params, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::WriteGroup));
    const QList<QByteArray> paramsContents = {settings::settingsFileContent(values(0)),
                                              settings::settingsFileContent(values(1))};
    const QList<QByteArray> helpContents = {
        *help::encode(helpText(0) + "\r\n", help::Encoding::Utf8),
        *help::encode(helpText(1) + "\r\n", help::Encoding::Utf8)};
    int temporariesSeen = 0;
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
        for (const QString &name : leftBehind(dir.path())) {
            ++temporariesSeen;
            // Never readable by more than the file it was to replace.
            const mode_t mode = modeOf(dir.filePath(name));
            QVERIFY2(name.startsWith(".CommandsParams.ini.saving-") ||
                         name.startsWith(".KorvaneHelp.txt.saving-"),
                     qPrintable(name));
            const QString of = name.startsWith(".CommandsParams") ? params : helpPath;
            QVERIFY2((mode & ~modeOf(of)) == 0, qPrintable(name));
        }
    }
    qInfo("400 kills, %d temporaries of killed saves found before the next save", temporariesSeen);
    saveBoth(dir.path(), 1);
    QCOMPARE(leftBehind(dir.path()), QStringList());
    QCOMPARE(readAll(params), paramsContents[1]);
}

void AtomicSaveTest::staleTemporaryRemovedLiveOneKept()
{
    QTemporaryDir dir;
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
    QCOMPARE(::flock(held.handle(), LOCK_EX), 0);
    QCOMPARE(settings::saveSettings(dir.path(), values(1)), QString());
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(live));
    QVERIFY(QFile::exists(other));
    QCOMPARE(readAll(dir.filePath("CommandsParams.ini")), settings::settingsFileContent(values(1)));
}

void AtomicSaveTest::savedFileKeepsItsMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("KorvaneHelp.txt");
    QCOMPARE(help::writeHelpFile(path, "first", help::Encoding::Utf8), QString());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(modeOf(path), mode_t(0666 & ~mask)); // a new file: as any new file
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    QCOMPARE(help::writeHelpFile(path, "second", help::Encoding::Utf8), QString());
    QCOMPARE(modeOf(path), mode_t(0640));
    QCOMPARE(readAll(path), QByteArray("second\r\n"));
    // Through a link the file it names is replaced; the link stays.
    const QString link = dir.filePath("link.txt");
    QVERIFY(QFile::link(path, link));
    QCOMPARE(help::writeHelpFile(link, "third", help::Encoding::Utf8), QString());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(path), QByteArray("third\r\n"));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--save-loop") {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        saveBoth(folder, 0); // removes what an earlier killed save left
        std::fputs("saving\n", stdout);
        std::fflush(stdout);
        for (int i = 1;; ++i)
            saveBoth(folder, i % 2);
    }
    QCoreApplication app(argc, argv);
    AtomicSaveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_atomic_save.moc"
