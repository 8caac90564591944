// The drivers behind the binding: a GPIB library loaded at run time (a stand-in per symbol set,
// and the real linux-gpib library), the simulated board from the table, and a table with
// errors in it. Each one is driven through a whole Load Test. Adapters: test_adapters.cpp.
#include "DriverStation.h"
#include "TestSupport.h"
#include "gpib/BoardTable.h"
#include "gpib/GpibErrorReport.h"
#include "gpib/LibraryDriver.h"
#include "gpib/LoadTest.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTest>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::loadOn;
using Station = testing::DriverStation;

namespace {

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnvironment
{
public:
    // The old value comes from qgetenv, which gives a null array for an unset variable and an
    // empty one for a variable set to nothing, so the destructor can tell the two cases apart.
    ScopedEnvironment(const char *name, const QString &value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    // A null saved value means the variable did not exist, so it is removed again. Any other
    // value, even an empty one, is put back as it was.
    ~ScopedEnvironment() { m_old.isNull() ? qunsetenv(m_name) : qputenv(m_name, m_old); }

private:
    // Only the pointer is kept, so the name must outlive the object. The callers in this file pass
    // the literal "IB_CONFIG".
    const char *m_name;
    QByteArray m_old;
};

} // namespace

class DriversTest : public QObject
{
    Q_OBJECT

private slots:
    void libraryReceivesCallsAndStatus_data();
    void libraryReceivesCallsAndStatus();
    void timeoutCodes_data();
    void timeoutCodes();
    void libraryMissingSymbol();
    void libraryOnlyFromTrustedPlaces_data();
    void libraryOnlyFromTrustedPlaces();
    void libraryFailureReachesReport();
    void realLinuxGpib_data();
    void realLinuxGpib();
    void realLinuxGpibThroughTheWindow();
    void noLibraryGivesEneb();
    void simulatedFromTable();
    void tableWithErrors_data();
    void tableWithErrors();
};

// The expected eot code follows the Flavor= line when there is one, and the fake's symbol set
// otherwise, never the file name. NI symbols give 1 and linux-gpib symbols give 2.
void DriversTest::libraryReceivesCallsAndStatus_data()
{
    QTest::addColumn<QString>("library"); // which symbol set
    QTest::addColumn<QString>("copyAs");  // file name the library is loaded under
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("eot");
    const QString ni = FAKE_GPIB_NI, linux = FAKE_GPIB_LINUX;
    QTest::newRow("NI 64-bit, ThreadIbcnt only") << ni << "libni4882.so.1" << QByteArray() << 1;
    QTest::newRow("NI symbols under linux-gpib's name")
        << ni << "libgpib.so.0" << QByteArray() << 1;
    QTest::newRow("linux-gpib symbols under another name")
        << linux << "libfake.so" << QByteArray() << 2;
    // Flavor= overrides the symbols: NI symbols are still driven as linux-gpib, so eot is 2.
    QTest::newRow("forced linux-gpib")
        << ni << "libfake.so" << QByteArray("Flavor=linux-gpib\n") << 2;
    QTest::newRow("forced NI") << linux << "libgpib.so.0" << QByteArray("Flavor=ni\n") << 1;
}

void DriversTest::libraryReceivesCallsAndStatus()
{
    QFETCH(QString, library);
    QFETCH(QString, copyAs);
    QFETCH(QByteArray, table);
    QFETCH(int, eot);
    Station s;
    QVERIFY(QFile::copy(library, s.dir.filePath(copyAs)));
    // 2500 ms: the longest library step that fits is T1s (11).
    // A path: a bare name would go to the system's loader. The folder is this user's alone.
    s.writeTable("[Board2]\nDriver=library\nTimeout=2500\nLibrary=./" + copyAs.toUtf8() + "\n" +
                 table);
    QLibrary fake(s.dir.filePath(copyAs));
    QVERIFY(fake.load());
    reinterpret_cast<void (*)()>(fake.resolve("FakeGpibReset"))();
    s.load(loadOn(2, 5, "*IDN?", "V+1\n"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    const QString log = reinterpret_cast<const char *(*)()>(fake.resolve("FakeGpibLog"))();
    // Each of the three calls is preceded by ibconfig board 2, option 3, value 11, which is the
    // code for 2500 ms. The Send lines hold board, address, byte count and eot: "*IDN?" is 5 bytes
    // and "V+1\n" is 4.
    QCOMPARE(log, QStringLiteral("ibconfig 2 3 11\nSendIFC 2\nibconfig 2 3 11\n"
                                 "Send 2 5 5 %1 [*IDN?]\nibconfig 2 3 11\nSend 2 5 4 %1 [V+1\n]\n")
                      .arg(eot));
    // The status variables are registered once for the whole load, not once per call.
    QCOMPARE(s.binding.StatusVarsRegistered, 1);
    // ibcnt holds the count of the last Send, the 4 bytes of "V+1\n".
    QCOMPARE(int(s.binding.ibcnt()), 4);
}

void DriversTest::timeoutCodes_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("code");
    // 0 ms is given the shortest step, code 1. A zero time-out is not passed on as a code of its
    // own.
    QTest::newRow("0 ms: the shortest step") << 0 << 1;
    QTest::newRow("1 ms") << 1 << 5;
    // 2999 ms stays on code 11 and exactly 3000 ms moves to 12. So 3 s is the boundary between the
    // two codes.
    QTest::newRow("just under 3 s") << 2999 << 11;
    QTest::newRow("3 s") << 3000 << 12;
    QTest::newRow("10 s") << 10000 << 13;
    // 5000000 ms lies beyond every step and gets code 17, the highest code in this table.
    QTest::newRow("beyond 1000 s") << 5000000 << 17;
}

void DriversTest::timeoutCodes()
{
    QFETCH(int, ms);
    QFETCH(int, code);
    QCOMPARE(gpib::LibraryDriver::timeoutCode(std::chrono::milliseconds(ms)), code);
}

void DriversTest::libraryMissingSymbol()
{
    // A library without Send cannot serve a load: the board reports ENEB, nothing is called.
    Station s;
    // With no Driver= line, Board0 is still served by the library driver, as the missing-Send
    // report below shows.
    QVERIFY(QFile::copy(FAKE_GPIB_NOSEND, s.dir.filePath("libgpib.so.0")));
    s.writeTable("[Board0]\nLibrary=./libgpib.so.0\n");
    // dlopen's own reference keeps the library loaded after the driver has given it up.
    void *fake = dlopen(QFile::encodeName(s.dir.filePath("libgpib.so.0")).constData(), RTLD_NOW);
    QVERIFY(fake);
    reinterpret_cast<void (*)()>(dlsym(fake, "FakeGpibReset"))();
    s.load(loadOn(0, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &r : s.host.reports)
        QVERIFY2(r.contains("iberr = ENEB <No GPIB board>"), qPrintable(r));
    QCOMPARE(reinterpret_cast<const char *(*)()>(dlsym(fake, "FakeGpibLog"))(), "");
    // This drops the test's own dlopen reference.
    dlclose(fake);
}

void DriversTest::libraryOnlyFromTrustedPlaces_data()
{
    QTest::addColumn<QString>("setup");   // how the library is put in place
    QTest::addColumn<QString>("library"); // the Library= value; %1: the station folder
    QTest::addColumn<QString>("refusal"); // empty: loaded
    // Each row writes the library into the station folder, which is this user's alone, and only
    // the folder's or the file's mode, its owner or a link changes between rows.
    QTest::newRow("own private folder") << "private"
                                        << "%1/lib/libgpib.so.0"
                                        << "";
    QTest::newRow("station folder the group may write")
        << "group"
        << "%1/lib/libgpib.so.0"
        << "may be written by others than its owner";
    // The link sits in the private folder but points at a group-writable one, and that target is
    // what gets refused.
    QTest::newRow("link in a private folder to a group-writable one")
        << "link"
        << "%1/lib/libgpib.so.0"
        << "may be written by others than its owner";
    QTest::newRow("file the group may write") << "group file"
                                              << "./lib/libgpib.so.0"
                                              << "may be written by others than its owner";
    QTest::newRow("file of another user") << "other owner"
                                          << "%1/lib/libgpib.so.0"
                                          << "belongs to user id 65534";
    // A bare name is accepted by reload, since the system's loader searches for it, but prepare
    // still fails because no such library is installed.
    QTest::newRow("bare name: only the system's folders") << "private"
                                                          << "libfakegpib_linux_not_installed.so"
                                                          << "";
}

void DriversTest::libraryOnlyFromTrustedPlaces()
{
    QFETCH(QString, setup);
    QFETCH(QString, library);
    QFETCH(QString, refusal);
    // Only root can chown to uid 65534, so without root this row cannot be set up.
    if (setup == "other owner" && geteuid() != 0)
        QSKIP("only root can give a file to another user");
    Station s;
    // In the link row the file goes in "shared" and "lib" becomes a link to it, so Library= names
    // the same path as in the other rows.
    const QString folder = s.dir.filePath(setup == "link" ? "shared" : "lib");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(FAKE_GPIB_LINUX, folder + "/libgpib.so.0"));
    const QByteArray file = QFile::encodeName(folder + "/libgpib.so.0");
    // Only the "group file" row gives the group write access to the file itself; the other rows
    // leave the file at 0755.
    QCOMPARE(::chmod(file.constData(), setup == "group file" ? 0775 : 0755), 0);
    if (setup == "group" || setup == "link")
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    if (setup == "link")
        QVERIFY(QFile::link(folder, s.dir.filePath("lib")));
    if (setup == "other owner")
        QCOMPARE(::chown(file.constData(), 65534, 65534), 0);
    s.writeTable("[Board0]\nLibrary=" + library.arg(s.dir.path()).toUtf8() + "\n");
    // reload returns the refusal text, or an empty string when the library is accepted.
    const QString message = s.table.reload();
    QVERIFY2(refusal.isEmpty() ? message.isEmpty() : message.contains(refusal),
             qPrintable(message));
    if (!refusal.isEmpty()) // the refusal names the file and says where libraries may be
        QVERIFY(message.contains("/libgpib.so.0") && message.contains("root"));
    // prepare shows whether the driver can actually be used. It fails for every refused path and
    // for the bare name, which is found nowhere.
    const gpib::CallStatus status = s.table.driverFor(0).driver->prepare();
    const bool bare = !library.contains('/');
    QCOMPARE(status.failed(), !refusal.isEmpty() || bare);
}

void DriversTest::libraryFailureReachesReport()
{
    Station s;
    QVERIFY(QFile::copy(FAKE_GPIB_LINUX, s.dir.filePath("libgpib.so.0")));
    s.writeTable("[Board0]\nLibrary=./libgpib.so.0\n"); // Driver= left out: library
    QLibrary fake(s.dir.filePath("libgpib.so.0"));
    QVERIFY(fake.load());
    reinterpret_cast<void (*)()>(fake.resolve("FakeGpibReset"))();
    reinterpret_cast<void (*)(int, int, long)>(fake.resolve("FakeGpibSetResult"))(0x8100, 2,
                                                                                  0x10003);
    s.load(loadOn(0, 5));
    QCOMPARE(s.host.reports.size(), 3);
    // reports[1] is the first Send, whose prompt is "Error Sending Command Line.".
    QCOMPARE(s.host.reports[1],
             QStringLiteral("Error Sending Command Line.\r\nibsta = &H8100 < ERR CMPL>"
                            "\r\niberr = ENOL <No Listener>\r\nibcnt = 0x3"));
    const QString log = reinterpret_cast<const char *(*)()>(fake.resolve("FakeGpibLog"))();
    // The log holds "ibonl 0 0" three times, as many times as the load has calls.
    QCOMPARE(log.count("ibonl 0 0"), 3);
}

void DriversTest::realLinuxGpib_data()
{
    QTest::addColumn<QByteArray>("config"); // what the file IB_CONFIG names holds; empty: no file
    QTest::addColumn<QString>("error");
    // With no configuration file the real library answers EARG; a configured board whose device
    // file is missing gives EDVR.
    QTest::newRow("installed, no configuration file") << QByteArray() << "EARG";
    QTest::newRow("configured board without its device file")
        << QByteArray("interface {\n minor = 0\n board_type = \"ni_pci\"\n name = \"gpib0\"\n"
                      " pad = 0\n master = yes\n}\n")
        << "EDVR";
}

void DriversTest::realLinuxGpib()
{
#ifndef LINUX_GPIB_PATH
    QSKIP("the real linux-gpib library is not built: " LINUX_GPIB_SKIP);
#else
    QFETCH(QByteArray, config);
    QFETCH(QString, error);
    // The EDVR row relies on /dev/gpib0 being absent, so a machine that has that device file skips
    // the row.
    if (!config.isEmpty() && QFile::exists("/dev/gpib0"))
        QSKIP("this machine has a GPIB board device file, /dev/gpib0");
    Station s;
    // A copy per row: the library keeps a configuration it has read for the rest of the process.
    const QString copy = s.dir.filePath("libgpib.so.0");
    QVERIFY(QFile::copy(LINUX_GPIB_PATH, copy));
    const QString configPath = s.dir.filePath("gpib.conf");
    if (!config.isEmpty()) {
        QFile file(configPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    // IB_CONFIG points into the station folder even when no file was written there. The old value
    // is restored when the test ends.
    const ScopedEnvironment environment("IB_CONFIG", configPath);
    // No flavor is forced, so the check below shows that the real library is detected as
    // linux-gpib.
    gpib::LibraryDriver driver({copy}, std::nullopt);
    s.table.setOverride(0, &driver);
    // The empty second line still makes a Send of 0 bytes, so the load makes three calls, all of
    // which fail here.
    s.load(loadOn(0, 5, "*IDN?", ""));
    QCOMPARE(driver.flavor(), std::optional(gpib::LibraryDriver::Flavor::LinuxGpib));

    // The same calls made directly on the same library give the same reports.
    QLibrary library(copy);
    QVERIFY(library.load());
    const auto sendIfc = reinterpret_cast<void (*)(int)>(library.resolve("SendIFC"));
    const auto send = reinterpret_cast<void (*)(int, unsigned short, const void *, long, int)>(
        library.resolve("Send"));
    const auto sta = reinterpret_cast<int (*)()>(library.resolve("ThreadIbsta"));
    const auto err = reinterpret_cast<int (*)()>(library.resolve("ThreadIberr"));
    const auto cnt = reinterpret_cast<long (*)()>(library.resolve("ThreadIbcntl"));
    // gpibReportText takes 16-bit values, so ibsta and the long ibcntl are cut to their low 16
    // bits before the cast.
    const auto report = [&](const QString &prompt) {
        return gpib::gpibReportText(prompt, int16_t(sta() & 0xFFFF), int16_t(err()),
                                    int16_t(cnt() & 0xFFFF));
    };
    QStringList direct;
    sendIfc(0);
    direct << report("Error SendIFC.");
    send(0, 5, "*IDN?", 5, 2); // NLend is 2 in linux-gpib
    direct << report("Error Sending Command Line.");
    send(0, 5, "", 0, 2);
    direct << report("Error Sending Command Line.");
    // The driver's reports must match, word for word, those built from the library's own status
    // after the same three calls.
    QCOMPARE(s.host.reports, direct);
    QVERIFY2(s.host.reports[0].contains("iberr = " + error), qPrintable(s.host.reports[0]));
    QCOMPARE(s.host.log.size(), 3);
#endif
}

void DriversTest::realLinuxGpibThroughTheWindow()
{
#ifndef LINUX_GPIB_PATH
    QSKIP("the real linux-gpib library is not built: " LINUX_GPIB_SKIP);
#else
    // Interfaces 1 and 2 are board 0, served by the real library with no configuration file.
    testing::MainWindowFixture f({{"T1", "*IDN?", "VOLT 1", ""}});
    const QString copy = f.station.path("libgpib.so.0");
    QVERIFY(QFile::copy(LINUX_GPIB_PATH, copy));
    // The path names a file that is never created, so the real library runs without a
    // configuration.
    const ScopedEnvironment environment("IB_CONFIG", f.station.path("missing-gpib.conf"));
    gpib::LibraryDriver driver({copy}, std::nullopt);
    f.boards.setOverride(0, &driver);
    f.show();
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.texts().size(), 3);
    for (const QString &text : f.prompter.texts())
        QVERIFY2(text.contains("iberr = EARG <Invalid argument>\r\nibcnt = 0x2"), qPrintable(text));
    // The window still takes the next click and the next load.
    QTest::mouseClick(f.control("ChkInt2"), Qt::LeftButton);
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.logEntries().size(), 6);
    QVERIFY2(f.logEntries()[0].startsWith("Input: Interface 2 T1"), qPrintable(f.logEntries()[0]));
    QCOMPARE(f.prompter.texts().size(), 6);
#endif
}

void DriversTest::noLibraryGivesEneb()
{
    Station s;
    s.writeTable("[Board0]\nDriver=library\nLibrary=/nonexistent/libgpib.so.0\n");
    s.load(loadOn(0, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &r : s.host.reports)
        QVERIFY2(r.contains("iberr = ENEB <No GPIB board>"), qPrintable(r));
    // The library never loaded, so the status variables were never registered.
    QCOMPARE(s.binding.StatusVarsRegistered, 0);
}

void DriversTest::simulatedFromTable()
{
    Station s;
    // Both boards write to the same bus.log, so one file holds board 3's calls and board 0's ibonl
    // lines.
    s.writeTable("[Board0]\nDriver=simulated\nTraffic=bus.log\n"
                 "[Board3]\nDriver=simulated\nListeners=1,2,7\nTraffic=bus.log\n");
    s.load(loadOn(3, 7));
    QVERIFY(s.host.reports.isEmpty());
    s.load(loadOn(3, 5)); // nobody listens at 5
    // SendIFC needs no listener, so only the two Sends to address 5 fail.
    QCOMPARE(s.host.reports.size(), 2);
    QVERIFY(s.host.reports[0].contains("ENOL <No Listener>"));
    QFile traffic(s.dir.filePath("bus.log"));
    QVERIFY(traffic.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(traffic.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3 + 3 + 2); // two loads and the two ibonl calls of board 0
    QVERIFY(lines[1].contains("board 3 Send address 7 count 5 eot 1 data \"*IDN?\""));
    QVERIFY(lines[4].contains("-> ibsta &H8120 iberr 2"));
    QVERIFY(lines[5].contains("board 0 ibonl value 0"));
}

void DriversTest::tableWithErrors_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown driver") << QByteArray("Driver=telepathy") << "ENEB";
    QTest::newRow("prologix without port") << QByteArray("Driver=prologix") << "EARG";
    QTest::newRow("port out of range")
        << QByteArray("Driver=prologix\nPort=localhost:99999") << "EARG";
    QTest::newRow("bad listener") << QByteArray("Driver=simulated\nListeners=1,x") << "EARG";
    QTest::newRow("bad flavor") << QByteArray("Driver=library\nFlavor=odd") << "EARG";
}

void DriversTest::tableWithErrors()
{
    QFETCH(QByteArray, group);
    QFETCH(QString, error);
    Station s;
    s.writeTable("[Board4]\n" + group + "\n");
    s.load(loadOn(4, 5));
    // A bad group fails all three calls with one code, and each call still gets a log entry.
    QCOMPARE(s.host.reports.size(), 3);
    QVERIFY2(s.host.reports[0].contains("iberr = " + error), qPrintable(s.host.reports[0]));
    QCOMPARE(s.host.log.size(), 3);

    // Mended in the file, the next load works without a restart.
    s.writeTable("[Board4]\nDriver=simulated\n");
    // Clearing the old reports means the empty check below sees only the load made after the table
    // was mended.
    s.host.reports.clear();
    s.load(loadOn(4, 5));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
}

QTEST_MAIN(DriversTest)
#include "test_drivers.moc"
