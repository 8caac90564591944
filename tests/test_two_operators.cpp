// Two real operators A and B of one station, both in its group, the folder 2775 as the
// package makes it. Each row is something B can leave in the shared folder, then what A does
// as A; afterwards nothing of A's outside the folder changed, no code of B's ran as A, no file
// in the folder is set-id, and B can still write every file in it.
#include "gpib/BoardTable.h"
#include "gpib/GpibDriver.h"
#include "help/HelpText.h"
#include "settings/FolderAdvice.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- What an operator's program does, run in a process of that operator -------------------

settings::StationSettings values()
{
    settings::StationSettings s;
    s.boardIndex = {"0", "1", "2"};
    s.primaryAddress = {"4", "5", "6"};
    s.password = QStringLiteral("863");
    s.cardState = 1;
    return s;
}

// Runs inside the child that runAs starts as one operator. It writes the action's message to
// stdout and turns the result into exit code 0 or 1, which runAs reports back. An action name that
// matches no branch leaves ok true and the message empty, so it exits 0.
int act(const QString &action, const QString &folder)
{
    QString message;
    bool ok = true;
    if (action == "save-settings") {
        message = settings::saveSettings(folder, values());
        ok = message.isEmpty();
    } else if (action == "save-help") {
        message =
            help::writeHelpFile(folder + "/KorvaneHelp.txt", "A's guide", help::Encoding::Utf8);
        ok = message.isEmpty();
    } else if (action == "marker") {
        // The marker writer returns only a bool, so this action prints nothing and its row can
        // only check the exit code.
        ok = help::writeHelpMarker(folder + "/HelpModuleItem.ini");
    } else if (action == "load") {
        // Success here is judged by whether board 0's driver prepares. The reload message is only
        // printed, so a refusal still shows up in the output even when prepare decides the exit
        // code.
        gpib::BoardTable table(folder);
        message = table.reload();
        ok = !table.driverFor(0).driver->prepare().failed();
    } else if (action == "advice") {
        message = station::unwritableFolderAdvice(folder);
        ok = message.isEmpty();
    } else if (action == "writable") {
        // The links B planted stay (refused, never followed); every file must stay B's to write.
        const auto entries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        // Hidden entries are listed too, so dot-named temporaries left by a save are checked as
        // well.
        for (const QString &name : QDir(folder).entryList(entries)) {
            const QByteArray path = QFile::encodeName(folder + "/" + name);
            struct stat info = {};
            // lstat judges a planted link itself rather than its target, and only regular files
            // count. Each file B cannot write adds its name and a space to the message; for
            // example, two unwritable files make the output "x y ".
            if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(path.constData(), W_OK) != 0)
                message += name + ' ';
        }
        ok = message.isEmpty();
    }
    std::fputs(qPrintable(message), stdout);
    return ok ? 0 : 1;
}

// ---- The two operators -------------------------------------------------------------------------

struct User
{
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Returns true only if the program exits normally with code 0 within 30 seconds. A program that
// cannot start also makes waitForFinished return false.
bool run(const QStringList &command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Outcome
{
    // The -1 default is what runAs returns on a timeout, so that a comparison with 0 or 1 fails.
    int exitCode = -1;
    QString output;
};

// The operators run a copy of this program where they may (the build tree may lie in a
// folder closed to them, such as root's home).
QString &actingCopy()
{
    // A function-local static: initTestCase sets it once, and every later runAs reads the same
    // path.
    static QString path;
    return path;
}

// Starts the acting copy with "--act" so that main dispatches to act instead of running the tests.
// The child gets the user's ids, a single supplementary group and the given umask.
Outcome runAs(const User &user, mode_t mask, const QString &action, const QString &folder,
              const QString &marker)
{
    QProcess p;
    p.setWorkingDirectory(folder); // a bare library name must not be looked for here
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the marker path through its environment. The test treats the existence of
    // that path afterwards as proof that a planted library ran as A.
    env.insert("KORVANE_PLANTED_MARKER", marker);
    p.setProcessEnvironment(env);
    const gid_t gid = user.gid;
    const uid_t uid = user.uid;
    // This runs in the child between fork and exec. setgroups and setgid must come before setuid,
    // because once the uid is no longer root the process cannot change its groups. A failure exits
    // with 99, which can never match the expected 0 or 1.
    p.setChildProcessModifier([gid, uid, mask] {
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(99);
        ::umask(mask);
    });
    p.start(actingCopy(), {"--act", action, folder});
    // A timeout returns the default Outcome, exit code -1 with empty output.
    if (!p.waitForFinished(30000))
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

void own(const QString &path, const User &user, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // lchown changes the entry itself, while chmod follows links; own is only used on regular
    // files and folders.
    QVERIFY(::lchown(name.constData(), user.uid, user.gid) == 0);
    QVERIFY(::chmod(name.constData(), mode) == 0);
}

void writeAs(const QString &path, const QByteArray &bytes, const User &user, mode_t mode)
{
    // Removing first makes the file new and root's, so the ownership and mode come only from own.
    QFile::remove(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    own(path, user, mode);
}

void linkAs(const QString &target, const QString &path, const User &user)
{
    QFile::remove(path);
    QVERIFY(QFile::link(target, path));
    // Only the link is given to B; the target stays A's own file.
    QVERIFY(::lchown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0);
}

// Combines the octal mode, the owner uid and the contents. It returns "<missing>" when lstat or
// open fails, so any change of permissions, owner or content, or a removal, makes the before and
// after values differ.
QByteArray fingerprint(const QString &path)
{
    struct stat info = {};
    QFile file(path);
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !file.open(QIODevice::ReadOnly))
        return "<missing>";
    return QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_uid) + ' ' +
           file.readAll();
}

} // namespace

class TwoOperatorsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingOfBReachesA_data();
    void nothingOfBReachesA();
    void closedFolderNamesTheGroup_data();
    void closedFolderNamesTheGroup();

private:
    bool makeUser(User *user, const QString &name);

    // m_base holds the acting copy and every row's folders. m_row gives each row fresh paths, so
    // that no marker or planted file is carried over from a previous row.
    QString m_group;
    User m_a, m_b;
    QTemporaryDir m_base;
    int m_row = 0;
};

bool TwoOperatorsTest::makeUser(User *user, const QString &name)
{
    // -N with -g makes the shared group each user's primary group, which is the gid runAs later
    // sets. -M creates no home, which is why cleanup needs no -r.
    if (!run({"useradd", "-M", "-N", "-g", m_group, "-s", "/usr/sbin/nologin", name}))
        return false;
    const passwd *entry = ::getpwnam(qPrintable(name));
    if (!entry)
        return false;
    *user = {name, entry->pw_uid, entry->pw_gid};
    return true;
}

void TwoOperatorsTest::initTestCase()
{
    // A skip in initTestCase skips every test function in the class.
    if (::geteuid() != 0)
        QSKIP("two real operators are made with groupadd and useradd, which needs root; run "
              "the test as root to include it");
    for (const char *tool : {"groupadd", "useradd", "userdel", "groupdel"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP("groupadd/useradd are missing (Debian package passwd); they make the two "
                  "operators");
    }
    // The process id makes the group and user names unique to this run.
    const QString suffix = QString::number(::getpid());
    m_group = "kvgrp" + suffix;
    QVERIFY2(run({"groupadd", m_group}), "groupadd failed");
    QVERIFY2(makeUser(&m_a, "kvopa" + suffix) && makeUser(&m_b, "kvopb" + suffix),
             "useradd failed");
    // The operators must be able to pass through m_base to reach the acting copy and the station
    // folders, which QTemporaryDir would otherwise keep at 0700.
    QVERIFY(::chmod(QFile::encodeName(m_base.path()).constData(), 0755) == 0);
    actingCopy() = m_base.filePath("operator-actions");
    // Copies this very binary, so the operators run the same act code.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), actingCopy()));
    QVERIFY(::chmod(QFile::encodeName(actingCopy()).constData(), 0755) == 0);
}

void TwoOperatorsTest::cleanupTestCase()
{
    if (::geteuid() != 0)
        return;
    for (const User *user : {&m_a, &m_b}) {
        // An empty name means makeUser never filled that user in, so there is nothing to delete.
        if (!user->name.isEmpty())
            run({"userdel", user->name});
    }
    if (!m_group.isEmpty())
        run({"groupdel", m_group});
}

void TwoOperatorsTest::nothingOfBReachesA_data()
{
    QTest::addColumn<QString>("plant"); // what B leaves in the folder
    QTest::addColumn<QString>("actor"); // who acts: "A", or "B" after A
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("umask");
    // Rows with an empty string accept any output, because every string contains the empty string.
    QTest::addColumn<QString>("says"); // in the output of the (last) action
    QTest::addColumn<bool>("succeeds");
    const QStringList load{"load"};
    QTest::newRow("Library= names B's library in B's folder")
        << "library outside"
        << "A" << load << 022 << "belongs to user id" << false;
    QTest::newRow("Library= names a library in the station folder")
        << "library inside"
        << "A" << load << 022 << "is not loaded" << false;
    QTest::newRow("Library= a bare name, A working in the station folder")
        << "library bare"
        << "A" << load << 022 << "" << false;
    QTest::newRow("help marker linked to A's notes")
        << "marker link"
        << "A" << QStringList{"marker"} << 022 << "" << false;
    QTest::newRow("settings file linked to A's .profile")
        << "settings link"
        << "A" << QStringList{"save-settings"} << 022 << "symbolic link" << false;
    QTest::newRow("help file linked to A's notes")
        << "help link"
        << "A" << QStringList{"save-help"} << 022 << "symbolic link" << false;
    QTest::newRow("settings file made a set-id program")
        << "set-id"
        << "A" << QStringList{"save-settings"} << 022 << "" << true;
    QTest::newRow("help marker left 0644 by B")
        << "marker 0644"
        << "A" << QStringList{"marker"} << 022 << "" << true;
    QTest::newRow("A saves everything under umask 077")
        << "nothing"
        << "A" << QStringList{"save-settings", "save-help", "marker"} << 077 << "" << true;
    // The only row where B acts, after a save of A's died and left its private temporary behind.
    QTest::newRow("A's private temporary of a dead save, B saves")
        << "stale temporary"
        << "B" << QStringList{"save-settings"} << 022 << "" << true;
}

void TwoOperatorsTest::nothingOfBReachesA()
{
    QFETCH(QString, plant);
    QFETCH(QString, actor);
    QFETCH(QStringList, actions);
    QFETCH(int, umask);
    QFETCH(QString, says);
    QFETCH(bool, succeeds);
    // The pre-increment gives row 1 its station1, home-a1, b1 and ran-1 paths.
    const QString row = QString::number(++m_row);
    const QString station = m_base.filePath("station" + row);
    const QString home = m_base.filePath("home-a" + row), theirs = m_base.filePath("b" + row);
    const QString marker = m_base.filePath("ran-" + row);
    // The station as the package makes it: root's, the group's, setgid, with its files.
    QVERIFY(QDir().mkdir(station) && QDir().mkdir(home) && QDir().mkdir(theirs));
    // The owner is root and the group is A's gid, which makeUser made the shared group for both
    // operators.
    QVERIFY(::chown(QFile::encodeName(station).constData(), 0, m_a.gid) == 0);
    QVERIFY(::chmod(QFile::encodeName(station).constData(), 02775) == 0);
    // SETUP_TOOL fills the station with its files the way the package does, before anything is
    // planted.
    QVERIFY(run({SETUP_TOOL, station}));
    writeAs(home + "/notes.txt", "A's notes\n", m_a, 0600);
    writeAs(home + "/.profile", "PATH=/usr/bin\n", m_a, 0600);
    // The home folder is closed to 0700 only after its files are written, so B has no way into it.
    own(home, m_a, 0700);
    own(theirs, m_b, 0755);
    // The fingerprints are taken before the plant, so any later change by a followed link shows
    // up.
    const QByteArray notes = fingerprint(home + "/notes.txt");
    const QByteArray profile = fingerprint(home + "/.profile");

    const QString library = QFile::decodeName(PLANTED_LIBRARY);
    if (plant.startsWith("library")) {
        // The bare-name case puts libevil.so in the station folder, which runAs makes the working
        // directory.
        const QString where = plant == "library outside"  ? theirs + "/evil.so"
                              : plant == "library inside" ? station + "/evil.so"
                                                          : station + "/libevil.so";
        QVERIFY(QFile::copy(library, where));
        own(where, m_b, 0775);
        const QString named = plant == "library outside"  ? where
                              : plant == "library inside" ? QStringLiteral("./evil.so")
                                                          : QStringLiteral("libevil.so");
        writeAs(station + "/GpibBoards.ini",
                "[Board0]\nDriver=library\nLibrary=" + named.toUtf8() + "\n", m_b, 0664);
    } else if (plant == "marker link") {
        linkAs(home + "/notes.txt", station + "/HelpModuleItem.ini", m_b);
    } else if (plant == "settings link") {
        linkAs(home + "/.profile", station + "/CommandsParams.ini", m_b);
    } else if (plant == "help link") {
        linkAs(home + "/notes.txt", station + "/KorvaneHelp.txt", m_b);
    } else if (plant == "set-id") {
        // Mode 06775 sets both set-user-id and set-group-id on a file owned by B.
        writeAs(station + "/CommandsParams.ini",
                "\x7f"
                "ELF planted\n",
                m_b, 06775);
    } else if (plant == "marker 0644") {
        writeAs(station + "/HelpModuleItem.ini", "B's\r\n", m_b, 0644);
    } else if (plant == "stale temporary") {
        // A's 0600 temporary, which B cannot write. Its modification time is an hour old, and
        // after B's save it must be gone.
        const QString stale = station + "/.CommandsParams.ini.saving-Ab12Cd";
        writeAs(stale, "partial", m_a, 0600);
        QFile file(stale);
        // setFileTime needs an open file, so the file is reopened here.
        QVERIFY(file.open(QIODevice::ReadWrite) &&
                file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    }

    const User &who = actor == "A" ? m_a : m_b;
    Outcome outcome;
    // Each action runs in its own process. Only the last outcome is kept, so the exit code and the
    // "says" text refer to the last action.
    for (const QString &action : actions)
        outcome = runAs(who, mode_t(umask), action, station, marker);
    QCOMPARE(outcome.exitCode, succeeds ? 0 : 1);
    QVERIFY2(outcome.output.contains(says), qPrintable(outcome.output));

    QCOMPARE(fingerprint(home + "/notes.txt"), notes);
    QCOMPARE(fingerprint(home + "/.profile"), profile);
    QVERIFY2(!QFile::exists(marker), "B's library ran as A");
    // lstat checks each entry itself, so a link is judged by its own mode and not by its target's.
    for (const QFileInfo &file : QDir(station).entryInfoList(QDir::Files | QDir::Hidden)) {
        struct stat info = {};
        QVERIFY(::lstat(QFile::encodeName(file.filePath()).constData(), &info) == 0);
        QVERIFY2(!(info.st_mode & (S_ISUID | S_ISGID)), qPrintable(file.fileName()));
    }
    // After A's actions, B must still be able to write every regular file in the station.
    const Outcome writable = runAs(m_b, 022, "writable", station, marker);
    QVERIFY2(writable.exitCode == 0, qPrintable("not writable by B: " + writable.output));
    if (plant == "stale temporary")
        QVERIFY(!QFile::exists(station + "/.CommandsParams.ini.saving-Ab12Cd"));
}

void TwoOperatorsTest::closedFolderNamesTheGroup_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("says");
    QTest::newRow("a member") << "member"
                              << "";
    QTest::newRow("added to the group, not logged in again")
        << "not yet"
        << "log out and log in again (a new group takes effect only at a new login)";
    QTest::newRow("outside the group") << "outsider"
                                       << "Ask the administrator to add you to it";
}

// What a user whose program cannot write the folder is told (the database's and a settings
// save's messages add it): the group by name, and the new login a new group needs.
void TwoOperatorsTest::closedFolderNamesTheGroup()
{
    QFETCH(QString, who);
    QFETCH(QString, says);
    // Every row shares this folder. mkpath succeeds when it already exists, and the chown and
    // chmod set it up again each time.
    const QString station = m_base.filePath("closed");
    QVERIFY(QDir().mkpath(station));
    QVERIFY(::chown(QFile::encodeName(station).constData(), 0, m_a.gid) == 0);
    QVERIFY(::chmod(QFile::encodeName(station).constData(), 02775) == 0);
    // A's account lists the group; a process without it is a session from before.
    User user = m_a;
    // In "not yet" the uid stays A's, whose account lists the group, but the process runs without
    // that group.
    if (who != "member")
        user.gid = 65534;
    if (who == "outsider")
        user.uid = 65534;
    // The advice action never reads the marker, so any path will do.
    const Outcome outcome = runAs(user, 022, "advice", station, m_base.filePath("unused"));
    QCOMPARE(outcome.exitCode, says.isEmpty() ? 0 : 1);
    QVERIFY2(outcome.output.contains(says), qPrintable(outcome.output));
    if (!says.isEmpty())
        QVERIFY2(outcome.output.contains("group " + m_group) && outcome.output.contains(station),
                 qPrintable(outcome.output));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The acting copy is called with exactly three arguments; any other call runs the test class.
    if (argc == 4 && QByteArray(argv[1]) == "--act")
        return act(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TwoOperatorsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_two_operators.moc"
