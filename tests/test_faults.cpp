// Faults from outside while the window runs: the test database locked by another process
// beyond the busy time-out, files removed under the program, an adapter connection cut in the
// middle of a load, and a station folder on a file system that is read-only or full. Each
// time the user gets a message, the typing stays, and the files keep their old content.
#include "FakeAdapter.h"
#include "TestSupport.h"
#include "gpib/PrologixDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using records::TestRecord;
using testing::box;
using testing::MainWindowFixture;
using testing::type;

namespace {

constexpr char sandboxVariable[] = "KORVANE_TEST_FILE_SYSTEM_SANDBOX";
const QStringList programmer{"0", "0", "0", "1", "2", "3", "863", " 0 "};
const QList<TestRecord> tests{{"T10", "c10", "d10", "Ten"}, {"T1", "c1", "d1", "One"}};

// The other process: holds an exclusive transaction with a change of its own until it reads
// a line, then rolls it back.
int holdLock(const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
    db.setDatabaseName(path);
    if (!db.open())
        return 2;
    QSqlQuery q(db);
    if (!q.exec("BEGIN EXCLUSIVE") || !q.exec("UPDATE Commands SET Instructions = 'half done'"))
        return 3;
    std::puts("locked");
    std::fflush(stdout);
    char line[16];
    (void)!std::fgets(line, sizeof line, stdin);
    return q.exec("ROLLBACK") ? 0 : 4;
}

// Starts the window's action that writes: a store on leaving the test, an Add, a Delete.
// Every store failure is answered Cancel, which keeps the typing.
void startWrite(MainWindowFixture &f, const QString &action)
{
    if (action == "store") {
        type(f.control<QLineEdit>("txtCommand(0)"), "typed");
        f.prompter.answers = {ui::MsgAnswer::Cancel};
        f.selectTestId("T1");
    } else if (action == "add") {
        f.prompter.inputs = {"NEW"};
        f.prompter.answers = {ui::MsgAnswer::Yes, ui::MsgAnswer::Cancel};
        f.clickButton("cmdAddFind");
    } else {
        f.clickButton("cmdDelete"); // answered OK
    }
}

// What the window shows after a write that could not be done: the typing, on the same test.
void checkKept(const MainWindowFixture &f, const QString &action)
{
    QCOMPARE(box(f, "txtTestId"), action == "add" ? QStringLiteral("NEW") : QStringLiteral("T10"));
    if (action == "store")
        QCOMPARE(box(f, "txtCommand(0)"), QStringLiteral("typed"));
}

// The write done once the fault is gone, and the rows it leaves.
QList<TestRecord> finishWrite(MainWindowFixture &f, const QString &action)
{
    if (action == "delete") {
        f.clickButton("cmdDelete");
        return {tests[1]};
    }
    f.selectTestId("T1");
    if (action == "add")
        return tests + QList<TestRecord>{{"NEW", "", "", ""}};
    return {{"T10", "typed", "d10", "Ten"}, tests[1]};
}

void bindReadOnly(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // A new mount of the folder over itself has no file open for writing, so it can be made
    // read-only while the program keeps its database open below it.
    QVERIFY2(mount(path, path, nullptr, MS_BIND, nullptr) == 0, std::strerror(errno));
    QVERIFY2(mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
             std::strerror(errno));
}

// Moves the station's files onto a small file system mounted over its folder.
void moveOntoSmallFileSystem(const QString &folder)
{
    QHash<QString, QByteArray> files;
    for (QDirIterator it(folder, QDir::Files); it.hasNext();) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        files.insert(file.fileName(), file.readAll());
    }
    QVERIFY2(mount("tmpfs", QFile::encodeName(folder), "tmpfs", 0, "size=1m") == 0,
             std::strerror(errno));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(it.value()), it.value().size());
    }
}

void fill(const QString &folder)
{
    QFile filler(QDir(folder).filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    QVERIFY(filler.error() != QFileDevice::NoError); // the file system is full now
}

struct Unmount
{
    QString folder;
    ~Unmount()
    {
        while (umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0) {
        } // the bind mount, then the file system below it
    }
};

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void lockedByAnotherProcess_data();
    void lockedByAnotherProcess();
    void databaseRemovedBeforeWrite_data();
    void databaseRemovedBeforeWrite();
    void settingsRemovedBeforeSave();
    void adapterDroppedDuringLoad();
    void serialAdapterUnpluggedDuringLoad();
    void fileSystemFaults_data();
    void fileSystemFaults();
};

void FaultsTest::lockedByAnotherProcess_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("store") << "store";
    QTest::newRow("add") << "add";
    QTest::newRow("delete") << "delete";
}

void FaultsTest::lockedByAnotherProcess()
{
    QFETCH(QString, action);
    MainWindowFixture f(tests, programmer);
    f.show();
    QProcess locker;
    locker.start(QCoreApplication::applicationFilePath(),
                 {"--hold-lock", f.station.databasePath()});
    QVERIFY(locker.waitForReadyRead(20000));
    QCOMPARE(locker.readAllStandardOutput(), QByteArray("locked\n"));

    startWrite(f, action);
    const QString failure = f.prompter.shown.last().text;
    QVERIFY2(
        failure.contains(action == "delete" ? "could not be deleted" : "could not be stored") &&
            failure.contains("locked"),
        qPrintable(failure));
    checkKept(f, action);
    locker.write("release\n");
    QVERIFY(locker.waitForFinished(20000));
    QCOMPARE(locker.exitCode(), 0);
    QCOMPARE(f.station.storedRecords(), tests); // neither half of anything

    const qsizetype boxes = f.prompter.shown.size();
    const QList<TestRecord> after = finishWrite(f, action);
    QCOMPARE(f.station.storedRecords(), after);
    QCOMPARE(f.prompter.shown.size(), boxes + (action == "delete" ? 1 : 0)); // the question
}

void FaultsTest::databaseRemovedBeforeWrite_data()
{
    lockedByAnotherProcess_data();
}

void FaultsTest::databaseRemovedBeforeWrite()
{
    QFETCH(QString, action);
    MainWindowFixture f(tests, programmer);
    f.show();
    QVERIFY(QFile::remove(f.station.databasePath()));
    startWrite(f, action);
    QVERIFY2(!f.prompter.shown.isEmpty(), "the write went to the removed file without a word");
    const QString failure = f.prompter.shown.last().text;
    QVERIFY2(
        failure.contains(action == "delete" ? "could not be deleted" : "could not be stored") &&
            failure.contains("removed or replaced") && failure.contains(f.station.databasePath()),
        qPrintable(failure));
    checkKept(f, action);
    QVERIFY(!QFile::exists(f.station.databasePath())); // nothing made up in its place
}

void FaultsTest::settingsRemovedBeforeSave()
{
    MainWindowFixture f({}, programmer);
    f.show();
    QVERIFY(QFile::remove(f.station.path("CommandsParams.ini")));
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    type(bi1, "5");
    QTest::keyClick(bi1, Qt::Key_Tab);
    // What the window shows is all a settings file holds: it is written whole again.
    QCOMPARE(f.prompter.shown.size(), 0);
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             QByteArray("5\r\n0\r\n0\r\n1\r\n2\r\n3\r\n863\r\n 0 \r\n"));
}

void FaultsTest::adapterDroppedDuringLoad()
{
    testing::FakeAdapter adapter(true, testing::AdapterFirmware::Kind::Prologix);
    adapter.startListening();
    gpib::PrologixDriver driver(
        *gpib::PrologixPort::parse("127.0.0.1:" + QString::number(adapter.port()), {}),
        std::chrono::milliseconds(3000));
    MainWindowFixture f({{"T1", "FIRST", "SECOND", ""}});
    f.boards.setOverride(0, &driver);
    f.show();
    // The connection is cut as command line 1 arrives, while the driver waits for the adapter
    // to confirm that the line reached the bus.
    adapter.dropOnce("FIRST");
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("Error"));
    QVERIFY2(f.prompter.shown[0].text.startsWith("Error Sending Command Line.") &&
                 f.prompter.shown[0].text.contains("iberr = EDVR"),
             qPrintable(f.prompter.shown[0].text));
    // The second line of the same load goes over a new connection.
    QTRY_VERIFY2(adapter.bus().endsWith(QStringLiteral("1: SECOND<LF>{EOI}")),
                 qPrintable(adapter.bus().join('|') + " / " + f.prompter.texts().join('|')));
    QCOMPARE(adapter.connections(), 2);

    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.shown.size(), 1);
    QTRY_COMPARE(adapter.bus().mid(adapter.bus().size() - 3),
                 (QStringList{"IFC", "1: FIRST<LF>{EOI}", "1: SECOND<LF>{EOI}"}));
    QCOMPARE(adapter.connections(), 2);
    QCOMPARE(f.logEntries().size(), 6);
}

void FaultsTest::serialAdapterUnpluggedDuringLoad()
{
    testing::FakeSerialAdapter adapter(std::chrono::milliseconds(0));
    QVERIFY(adapter.ok());
    QTemporaryDir dir;
    const QString link = dir.filePath("usb-AR488");
    QVERIFY(QFile::link(adapter.deviceName(), link));
    gpib::PrologixDriver driver(*gpib::PrologixPort::parse(link, "115200"),
                                std::chrono::milliseconds(3000));
    MainWindowFixture f({{"T1", "FIRST", "SECOND", ""}});
    f.boards.setOverride(0, &driver);
    f.show();
    // Pulled out as command line 1 arrives, while the driver waits for the adapter to confirm
    // it: the rest of the load finds no port.
    adapter.unplugOn("FIRST");
    f.clickButton("cmdLoadTest");
    QVERIFY(!adapter.pluggedIn());
    QVERIFY(!f.prompter.shown.isEmpty());
    // The decoded reports, each for a command line; the reason a port is missing is told once.
    QStringList decoded;
    for (const ui::MessageSpec &shown : f.prompter.shown) {
        if (shown.text.startsWith("GPIB board 0 cannot be used: there is no serial port"))
            continue;
        QVERIFY2(shown.text.startsWith("Error Sending Command Line."), qPrintable(shown.text));
        decoded << shown.text;
    }
    QVERIFY(!decoded.isEmpty());
    QVERIFY2(decoded[0].contains("iberr = EDVR"), qPrintable(decoded[0])); // ended at once

    // Plugged in again, under a new device name that the link follows.
    QVERIFY(adapter.plugIn());
    QVERIFY(QFile::remove(link) && QFile::link(adapter.deviceName(), link));
    const qsizetype reports = f.prompter.shown.size();
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.shown.size(), reports);
    QTRY_COMPARE(adapter.bus().mid(adapter.bus().size() - 3),
                 (QStringList{"IFC", "1: FIRST<LF>{EOI}", "1: SECOND<LF>{EOI}"}));
}

void FaultsTest::fileSystemFaults_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("action"); // for the database: store, add or delete
    for (const char *file : {"settings", "help"}) {
        for (const char *fault : {"read-only", "full"})
            QTest::addRow("%s, %s", file, fault) << file << fault << "save";
    }
    QTest::newRow("database, read-only") << "database"
                                         << "read-only"
                                         << "store";
    for (const char *action : {"store", "add", "delete"})
        QTest::addRow("database %s, full", action) << "database"
                                                   << "full" << action;
}

struct ChildRun
{
    QByteArray out, err;
    int status = -1;
    bool started() const { return out.contains("Start testing"); }
};

// Runs this test's current row again in a second copy of the test under unshare.
ChildRun runUnshared(const QString &unshare, const QStringList &namespaces)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(sandboxVariable, "1");
    child.setProcessEnvironment(environment);
    const QString row =
        QStringLiteral("%1:%2").arg(QTest::currentTestFunction(), QTest::currentDataTag());
    child.start(unshare,
                namespaces + QStringList{"--", QCoreApplication::applicationFilePath(), row});
    if (!child.waitForFinished(120000))
        return {"the row did not end", {}, -1};
    return {child.readAllStandardOutput(), child.readAllStandardError(), child.exitCode()};
}

// Mounts need a mount namespace (and a user namespace when not root): the row runs again in
// a second copy of this test inside them. Root may have mount namespaces without user ones.
void rerunInSandbox()
{
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is missing: no file system can be mounted for the test");
    ChildRun run = runUnshared(unshare, {"--user", "--map-root-user", "--mount"});
    if (!run.started() && geteuid() == 0)
        run = runUnshared(unshare, {"--mount"});
    if (!run.started())
        QSKIP(qPrintable("this machine allows no mount namespace, so no small or read-only "
                         "file system can be mounted: " +
                         QString::fromLocal8Bit(run.err).trimmed()));
    QVERIFY2(run.status == 0 && run.out.contains("PASS   : FaultsTest::fileSystemFaults("),
             run.out.constData());
}

// The user's save or write while the fault lasts; the message it gives.
QString writeUnderFault(MainWindowFixture &f, const QString &file, const QString &action,
                        help::KorvaneTestHelpEdit *editor)
{
    if (file == "settings") {
        auto *bi1 = f.control<QLineEdit>("txtBI1");
        type(bi1, "5");
        QTest::keyClick(bi1, Qt::Key_Tab);
        [&] { QCOMPARE(QApplication::focusWidget(), f.control("txtBI2")); }();
    } else if (file == "help") {
        auto *text = editor->findChild<QPlainTextEdit *>("TextDisplay");
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, " new");
        QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
        [&] {
            QCOMPARE(text->toPlainText(), QStringLiteral("old help new"));
            QVERIFY(!editor->windowTitle().contains("Saved"));
        }();
    } else {
        startWrite(f, action);
        checkKept(f, action);
    }
    return f.prompter.shown.isEmpty() ? QString() : f.prompter.shown.last().text;
}

void FaultsTest::fileSystemFaults()
{
    QFETCH(QString, file);
    QFETCH(QString, fault);
    QFETCH(QString, action);
    if (!qEnvironmentVariableIsSet(sandboxVariable)) {
        rerunInSandbox();
        return;
    }
    MainWindowFixture f(tests, programmer);
    const QString folder = f.station.folder();
    f.station.writeFile("KorvaneHelp.txt", "old help\r\n");
    moveOntoSmallFileSystem(folder);
    Unmount unmount{folder};
    const QString name = file == "settings" ? "CommandsParams.ini"
                         : file == "help"   ? "KorvaneHelp.txt"
                                            : "Commands.db";
    const QByteArray databaseBefore = f.station.readFile("Commands.db");
    if (file == "database" && fault == "read-only")
        bindReadOnly(folder); // before the program opens it: an open database stays writable
    f.show();
    if (file == "database" && fault == "read-only") {
        // The database cannot be shared from a read-only folder: fatal at activation.
        QCOMPARE(f.endedWith, 1);
        QCOMPARE(f.prompter.shown.size(), 1);
        QVERIFY2(f.prompter.shown[0].text.contains("cannot be written"),
                 qPrintable(f.prompter.shown[0].text));
        QCOMPARE(f.station.readFile("Commands.db"), databaseBefore);
        return;
    }
    help::KorvaneTestHelpEdit *editor = file == "help" ? f.openHelpEditor() : nullptr;
    const QByteArray before = f.station.readFile(name);
    if (fault == "full")
        fill(folder);
    else
        bindReadOnly(folder);

    const QString message = writeUnderFault(f, file, action, editor);
    qInfo("%s", qPrintable(message)); // what the user read, for the log
    QVERIFY2(message.contains(action == "delete" ? "could not be deleted"
                              : action == "save" ? "could not be saved"
                                                 : "could not be stored") &&
                 message.contains(file == "database" ? "full" : ""),
             qPrintable(message));
    QCOMPARE(f.station.readFile(name), before);
    if (file == "database")
        QCOMPARE(f.station.storedRecords(), tests);
    // The window goes on: a load is logged.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.prompter.answers = {ui::MsgAnswer::Discard};
    f.clickButton("cmdLoadTest");
    QVERIFY(!f.logEntries().isEmpty());
}

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--hold-lock") {
        QCoreApplication app(argc, argv);
        return holdLock(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    FaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_faults.moc"
