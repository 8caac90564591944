// Adapters at the speed of a real bus: an AR488's firmware model behind a real
// pseudo-terminal, with its 64-byte receive buffer, its 128-byte parse buffer, the time each
// byte takes on the bus and the bootloaders of the Uno and the Mega. Then the reasons a
// driver gives when it cannot start, and the bus trace that every driver gets.
#include "DriverStation.h"
#include "FakeAdapter.h"
#include "gpib/BusTrace.h"
#include "gpib/PrologixDriver.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::AdapterFirmware;
using testing::BootModel;
using testing::DriverStation;
using testing::FakeAdapter;
using testing::FakeSerialAdapter;
using testing::loadOn;
using namespace std::chrono_literals;

namespace {

constexpr char permissionDevice[] = "KORVANE_TEST_PERMISSION_DEVICE";
constexpr char permissionGroup[] = "KORVANE_TEST_PERMISSION_GROUP";

// A command line of `length` printable bytes, '+' among them (escaped on the way), that
// starts with its own letter so that lines cannot be mistaken for one another.
QString line(char tag, int length)
{
    static const QString pool = QStringLiteral("abcdefghijklmnopqrstuvwxyz+0123456789 ,.:;*?");
    QString text;
    for (int i = 0; i < length; ++i)
        text += i == 0 ? QChar(QLatin1Char(tag)) : pool.at(i % pool.size());
    return text;
}

// The bus as one text: "IFC|" for an interface clear, then the bytes of every data message
// to address 5 in order, with {EOI} after a byte sent with EOI.
QString joined(const QStringList &bus)
{
    QString out;
    for (const QString &entry : bus) {
        if (entry == QLatin1String("IFC"))
            out += QStringLiteral("IFC|");
        else if (entry.startsWith(QLatin1String("5: ")))
            out += entry.mid(3);
        else
            out += QStringLiteral("[elsewhere: %1]").arg(entry);
    }
    return out;
}

QByteArray tableFor(const QByteArray &device, const QByteArray &extra = {})
{
    return "[Board1]\nDriver=prologix\nPort=" + device + "\nBaud=115200\n" + extra;
}

} // namespace

class BusSpeedTest : public QObject
{
    Q_OBJECT

private slots:
    void twoLoadsOnARealBus_data();
    void twoLoadsOnARealBus();
    void bootloaders_data();
    void bootloaders();
    void deadAdapterCostsOneConnectPerCall();
    void lateAnswerIsNotTheNextOne();
    void portPermissionNamesTheGroup();
    void portPermissionInChild();
    void reasonsTheUserCanActOn_data();
    void reasonsTheUserCanActOn();
    void traceOfEveryDriver_data();
    void traceOfEveryDriver();
    void traceFileStaysInTheFolder_data();
    void traceFileStaysInTheFolder();
    void traceFileModeAndBound();
};

void BusSpeedTest::twoLoadsOnARealBus_data()
{
    QTest::addColumn<int>("perByteUs");
    QTest::addColumn<bool>("listener");
    QTest::addColumn<int>("rtmoMs");
    QTest::addColumn<int>("length");
    for (const int length : {0, 69, 79, 127, 128, 300}) {
        QTest::addRow("60 us per byte, %d bytes", length) << 60 << true << 1200 << length;
        QTest::addRow("200 us per byte, %d bytes", length) << 200 << true << 1200 << length;
        // An EEPROM with a short handshake time-out keeps these rows quick; one row has the
        // firmware's own 1.2 s.
        QTest::addRow("no listener, %d bytes", length) << 200 << false << 100 << length;
    }
    QTest::addRow("no listener, 1.2 s time-out, 79 bytes") << 200 << false << 1200 << 79;
}

// Two loads back to back: the first with a line of `length` bytes then one of 79, the second
// with one of 69 then one of `length`. What reaches the bus is exactly what they mean, or
// every line that did not reach it has a report; the receive buffer never overflows.
void BusSpeedTest::twoLoadsOnARealBus()
{
    QFETCH(int, perByteUs);
    QFETCH(bool, listener);
    QFETCH(int, rtmoMs);
    QFETCH(int, length);
    FakeSerialAdapter adapter(BootModel{BootModel::Kind::Deaf, 0ms, {}},
                              std::chrono::microseconds(perByteUs), listener,
                              std::chrono::milliseconds(rtmoMs));
    QVERIFY(adapter.ok());
    gpib::PrologixDriver driver(*gpib::PrologixPort::parse(adapter.deviceName(), "115200"), 3000ms,
                                {}, 0ms);
    DriverStation s;
    s.table.setOverride(1, &driver);
    const QStringList lines{line('A', length), line('B', 79), line('C', 69), line('D', length)};
    s.load(loadOn(1, 5, lines[0], lines[1]));
    s.load(loadOn(1, 5, lines[2], lines[3]));
    QCOMPARE(adapter.overflows(), 0);
    if (listener) {
        QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
        const QString expected = "IFC|" + lines[0] + "<LF>{EOI}" + lines[1] + "<LF>{EOI}" + "IFC|" +
                                 lines[2] + "<LF>{EOI}" + lines[3] + "<LF>{EOI}";
        QTRY_COMPARE(joined(adapter.bus()), expected);
        return;
    }
    // Nothing takes the bytes: each of the four lines is reported, none silently lost.
    QCOMPARE(adapter.bus(), (QStringList{"IFC", "IFC"}));
    QCOMPARE(s.host.reports.size(), 4);
    for (const QString &report : s.host.reports)
        QVERIFY2(report.startsWith("Error Sending Command Line.") &&
                     (report.contains("iberr = ENOL") || report.contains("< ERR TIMO>")),
                 qPrintable(report));
}

void BusSpeedTest::bootloaders_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("Uno, Optiboot") << int(BootModel::Kind::Optiboot);
    QTest::newRow("Mega 2560, stk500v2") << int(BootModel::Kind::Stk500v2);
}

// Opening the port resets the board; the first load still connects, through the table as
// a station has it, and the port is opened once.
void BusSpeedTest::bootloaders()
{
    QFETCH(int, kind);
    FakeSerialAdapter adapter(BootModel{BootModel::Kind(kind), 1000ms, 4000ms}, 60us);
    QVERIFY(adapter.ok());
    DriverStation s;
    s.writeTable(tableFor(adapter.deviceName()));
    s.load(loadOn(1, 5, "*RST", "VOLT 1"));
    QVERIFY2(s.host.reports.isEmpty() && s.host.problems.isEmpty(),
             qPrintable(s.host.reports.join('|') + s.host.problems.join('|')));
    QTRY_COMPARE(joined(adapter.bus()), QString("IFC|*RST<LF>{EOI}VOLT 1<LF>{EOI}"));
    QCOMPARE(adapter.opens(), 1);
    QCOMPARE(adapter.bootBytes(), 0); // nothing was said while the bootloader listened
}

// An adapter that takes the connection and never answers. One load makes three calls and
// three reports; each offline request of a report connects nothing, so three connection
// attempts are made, not six, and the reason is told once.
void BusSpeedTest::deadAdapterCostsOneConnectPerCall()
{
    FakeAdapter adapter(true, AdapterFirmware::Kind::Ar488);
    adapter.setDead(true);
    adapter.startListening();
    DriverStation s;
    s.writeTable("[Board1]\nDriver=prologix\nPort=127.0.0.1:" + QByteArray::number(adapter.port()) +
                 "\nConnectTimeout=300\nTimeout=300\n");
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    QTRY_COMPARE(adapter.connections(), 3);
    QTest::qWait(100);
    QCOMPARE(adapter.connections(), 3);
    QCOMPARE(s.host.problems.size(), 1);
    QVERIFY2(s.host.problems[0].contains("did not answer ++ver"), qPrintable(s.host.problems[0]));
}

// An answer that comes after its question was given up on is thrown away before the next
// question: the next load asks its own address and gets its own answer.
void BusSpeedTest::lateAnswerIsNotTheNextOne()
{
    FakeAdapter adapter(true, AdapterFirmware::Kind::Ar488);
    adapter.startListening();
    DriverStation s;
    s.writeTable("[Board1]\nDriver=prologix\nPort=127.0.0.1:" + QByteArray::number(adapter.port()) +
                 "\n");
    s.load(loadOn(1, 5, "FIRST", "LOAD"));
    QVERIFY(s.host.reports.isEmpty());
    adapter.say("9\r\n"); // a late "++addr" answer
    QTest::qWait(100);
    s.load(loadOn(1, 7, "*RST", "VOLT 2"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.bus().mid(3),
                 (QStringList{"IFC", "7: *RST<LF>{EOI}", "7: VOLT 2<LF>{EOI}"}));
}

// A port the user may not open: the reason names the port's group to join. Root may open
// anything, so as root the check runs in a second copy of this test as user nobody.
void BusSpeedTest::portPermissionNamesTheGroup()
{
    FakeSerialAdapter adapter(BootModel{BootModel::Kind::Deaf, 0ms, {}});
    QVERIFY(adapter.ok());
    const QByteArray device = adapter.deviceName();
    const group *dialout = getgrnam("dialout");
    if (!dialout)
        QSKIP("this machine has no group dialout");
    if (geteuid() != 0) {
        QCOMPARE(chmod(device.constData(), 0), 0);
        struct stat info
        {
        };
        QCOMPARE(stat(device.constData(), &info), 0);
        const group *own = getgrgid(info.st_gid);
        QVERIFY(own);
        qputenv(permissionGroup, own->gr_name);
        qputenv(permissionDevice, device);
        portPermissionInChild();
        return;
    }
    QCOMPARE(chown(device.constData(), 0, dialout->gr_gid), 0);
    QCOMPARE(chmod(device.constData(), 0660), 0);
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is missing, so no unprivileged copy can be started");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(permissionDevice, device);
    environment.insert(permissionGroup, "dialout");
    environment.insert("TMPDIR", "/tmp");
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory("/tmp");
    child.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                          QCoreApplication::applicationFilePath(), "portPermissionInChild"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    if (!out.contains("Start testing"))
        QSKIP(qPrintable("no unprivileged copy could be started: " +
                         QString::fromLocal8Bit(child.readAllStandardError()).trimmed()));
    QVERIFY2(child.exitCode() == 0 &&
                 out.contains("PASS   : BusSpeedTest::portPermissionInChild()"),
             out.constData());
}

void BusSpeedTest::portPermissionInChild()
{
    const QByteArray device = qgetenv(permissionDevice);
    if (device.isEmpty())
        QSKIP("runs only as the copy that portPermissionNamesTheGroup starts");
    DriverStation s;
    s.writeTable(tableFor(device));
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    QVERIFY2(s.host.reports[0].contains("iberr = ENEB"), qPrintable(s.host.reports[0]));
    QCOMPARE(s.host.problems.size(), 1);
    const QString expected = qEnvironmentVariable(permissionGroup);
    QVERIFY2(s.host.problems[0].contains("may not be opened by this user") &&
                 s.host.problems[0].contains("It belongs to group " + expected + ":"),
             qPrintable(s.host.problems[0]));
}

void BusSpeedTest::reasonsTheUserCanActOn_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bad Timeout") << QByteArray("Driver=simulated\nTimeout=3s") << "EARG"
                                 << "Timeout=3s in group [Board1] of GpibBoards.ini is not valid";
    QTest::newRow("bad ConnectTimeout")
        << QByteArray("Driver=prologix\nPort=127.0.0.1:9\nConnectTimeout=-1") << "EARG"
        << "ConnectTimeout=-1 in group [Board1]";
    QTest::newRow("bad vxi11 ConnectTimeout")
        << QByteArray("Driver=vxi11\nHost=127.0.0.1\nConnectTimeout=3s") << "EARG"
        << "ConnectTimeout=3s in group [Board1]";
    QTest::newRow("vxi11 without Host") << QByteArray("Driver=vxi11") << "EARG"
                                        << "Host= in group [Board1]";
    QTest::newRow("bad Baud") << QByteArray("Driver=prologix\nPort=/dev/ttyACM0\nBaud=fast")
                              << "EARG"
                              << "Baud=fast in group [Board1]";
    QTest::newRow("bad Port") << QByteArray("Driver=prologix\nPort=:1234") << "EARG"
                              << "Port=:1234 in group [Board1]";
    QTest::newRow("Traffic with a path")
        << QByteArray("Driver=simulated\nTraffic=../bus.log") << "EARG"
        << "Traffic=../bus.log in group [Board1]";
    QTest::newRow("unknown driver") << QByteArray("Driver=telepathy") << "ENEB"
                                    << "Driver=telepathy in group [Board1] of GpibBoards.ini names "
                                       "no driver";
    QTest::newRow("port is a plain file")
        << QByteArray("Driver=prologix\nPort=%1/GpibBoards.ini") << "ENEB"
        << "is not a character device";
    QTest::newRow("no such port") << QByteArray("Driver=prologix\nPort=/dev/ttyNOSUCH7") << "ENEB"
                                  << "there is no serial port /dev/ttyNOSUCH7";
    QTest::newRow("library that does not load")
        << QByteArray("Driver=library\nLibrary=/nonexistent/libgpib.so.0") << "ENEB"
        << "/nonexistent/libgpib.so.0";
}

// Every call of the load fails with its code, and the reason is told once, before the first
// report.
void BusSpeedTest::reasonsTheUserCanActOn()
{
    QFETCH(QByteArray, group);
    QFETCH(QString, error);
    QFETCH(QString, reason);
    DriverStation s;
    s.writeTable("[Board1]\n" + group.replace("%1", QFile::encodeName(s.dir.path())) + "\n");
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : s.host.reports)
        QVERIFY2(report.contains("iberr = " + error), qPrintable(report));
    QCOMPARE(s.host.problems.size(), 1);
    QVERIFY2(s.host.problems[0].startsWith("GPIB board 1 cannot be used: ") &&
                 s.host.problems[0].contains(reason),
             qPrintable(s.host.problems[0]));
    s.load(loadOn(1, 5)); // each load says it again
    QCOMPARE(s.host.problems.size(), 2);
}

void BusSpeedTest::traceOfEveryDriver_data()
{
    QTest::addColumn<QString>("driver");
    QTest::newRow("simulated") << "simulated";
    QTest::newRow("library") << "library";
    QTest::newRow("prologix") << "prologix";
}

// The same trace whichever driver serves the board: one line per call, with the board, the
// call, the address, the data escaped, ibsta, iberr, ibcnt and the time it took.
void BusSpeedTest::traceOfEveryDriver()
{
    QFETCH(QString, driver);
    FakeAdapter adapter(true, AdapterFirmware::Kind::Ar488);
    adapter.startListening();
    DriverStation s;
    QByteArray group = "Driver=" + driver.toUtf8() + "\nTraffic=bus trace.log\n";
    if (driver == "library") {
        QVERIFY(QFile::copy(FAKE_GPIB_LINUX, s.dir.filePath("libgpib.so.0")));
        // A path no other user can write: the only kind of path a station may name.
        group += "Library=" + QFile::encodeName(s.dir.filePath("libgpib.so.0")) + "\n";
    }
    if (driver == "prologix")
        group += "Port=127.0.0.1:" + QByteArray::number(adapter.port()) + "\n";
    s.writeTable("[Board2]\n" + group);
    s.load(loadOn(2, 5, "\\x\x1b", "VOLT 1"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QFile trace(s.dir.filePath("bus trace.log"));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(trace.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QString status = " -> ibsta &H%1 iberr 0 ibcnt %2 (";
    const int ok = gpib::CMPL | gpib::CIC;
    const QString hex = QString::number(ok, 16).toUpper();
    QRegularExpression shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} board 2 .* \(\d+\.\d{3} ms\)$)");
    for (const QString &l : lines)
        QVERIFY2(shape.match(l).hasMatch(), qPrintable(l));
    QVERIFY2(lines[0].contains("board 2 SendIFC" + status.arg(hex).arg(0)), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(R"(board 2 Send address 5 count 3 eot 1 data "\x5Cx\x1B")" +
                               status.arg(hex).arg(3)),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(R"(Send address 5 count 6 eot 1 data "VOLT 1")"),
             qPrintable(lines[2]));
}

void BusSpeedTest::traceFileStaysInTheFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to a file outside") << "symlink";
    QTest::newRow("hard link to a file outside") << "hardlink";
    QTest::newRow("set-id file") << "setid";
    QTest::newRow("FIFO") << "fifo";
}

// What another operator may have put under the trace's name is never written through, and
// the load goes on, saying why the trace has no lines.
void BusSpeedTest::traceFileStaysInTheFolder()
{
    QFETCH(QString, kind);
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim");
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("untouched\n");
    }
    DriverStation s;
    const QByteArray name = QFile::encodeName(s.dir.filePath("bus.log"));
    if (kind == "symlink")
        QCOMPARE(symlink(QFile::encodeName(victim).constData(), name.constData()), 0);
    if (kind == "hardlink" && link(QFile::encodeName(victim).constData(), name.constData()) != 0)
        QSKIP("no hard link across these folders");
    if (kind == "setid") {
        QVERIFY(QFile::copy(victim, s.dir.filePath("bus.log")));
        QCOMPARE(chmod(name.constData(), 04664), 0);
    }
    if (kind == "fifo")
        QCOMPARE(mkfifo(name.constData(), 0664), 0);
    s.writeTable("[Board1]\nDriver=simulated\nTraffic=bus.log\n");
    if (kind != "setid") {
        // Said once on standard error, not at each of the load's three calls.
        const QRegularExpression said("the bus trace .*bus\\.log was not written: ");
        QTest::ignoreMessage(QtWarningMsg, said);
        QTest::failOnWarning(said);
    }
    s.load(loadOn(1, 5));
    QVERIFY(s.host.reports.isEmpty());
    if (kind == "setid") {
        // A file of this user's is given the folder's rules before anything is written to it.
        struct stat info
        {
        };
        QCOMPARE(stat(name.constData(), &info), 0);
        QCOMPARE(int(info.st_mode & (S_ISUID | S_ISGID)), 0);
        return;
    }
    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("untouched\n"));
}

// A new trace gets the station folder's read and write bits, whatever the umask; past its
// bound it is renamed within the folder and a new one begun.
void BusSpeedTest::traceFileModeAndBound()
{
    DriverStation s;
    QVERIFY(QFile::setPermissions(s.dir.path(),
                                  QFile::permissions(s.dir.path()) | QFileDevice::WriteGroup |
                                      QFileDevice::ExeGroup | QFileDevice::ReadGroup));
    const mode_t before = umask(022);
    s.writeTable("[Board1]\nDriver=simulated\nTraffic=bus.log\n");
    s.load(loadOn(1, 5));
    umask(before);
    struct stat info
    {
    };
    QCOMPARE(stat(QFile::encodeName(s.dir.filePath("bus.log")).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0660); // the folder is 0770

    QVERIFY(QFile::resize(s.dir.filePath("bus.log"), gpib::TraceFile::Limit + 1));
    s.load(loadOn(1, 5));
    QCOMPARE(QFileInfo(s.dir.filePath("bus.log.old")).size(), gpib::TraceFile::Limit + 1);
    QFile fresh(s.dir.filePath("bus.log"));
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    QCOMPARE(fresh.readAll().count('\n'), 3);
}

QTEST_GUILESS_MAIN(BusSpeedTest)
#include "test_bus_speed.moc"
