// The real drivers behind the binding: a GPIB library loaded at run time, a Prologix adapter
// over TCP and over a serial line, the simulated board from the table, and a table with
// errors in it. Each one is driven through a whole Load Test.
#include "FakeAdapter.h"
#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"
#include "gpib/PrologixDriver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Host : gpib::LoadTestHost
{
    QStringList log, reports, bad;
    int noInterface = 0;
    void showNoInterface() override { ++noInterface; }
    void insertLogEntryAtTop(const QString &e) override { log.prepend(e); }
    QString timeOfDay() override { return "12:00:00"; }
    void showBadNumber(const QString &b, const QString &t) override { bad << b + t; }
    void showGpibReport(const QString &text) override { reports << text; }
};

gpib::LoadRequest loadOn(int board, int address, const QString &c0 = "*IDN?",
                         const QString &c1 = "VOLT 1")
{
    gpib::LoadRequest r;
    r.selected[0] = true;
    r.boardText[0] = QString::number(board);
    r.addressText[0] = QString::number(address);
    r.cardState = 1;
    r.testId = "T1";
    r.command0 = c0;
    r.command1 = c1;
    return r;
}

// A station folder with a board table, and the binding that reads it per load.
struct Station
{
    QTemporaryDir dir;
    gpib::BoardTable table{dir.path()};
    gpib::GpibBinding binding{[this](int b) { return table.driverFor(b); }};
    Host host;

    void writeTable(const QByteArray &ini)
    {
        QFile f(dir.filePath("GpibBoards.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(ini);
    }
    void load(const gpib::LoadRequest &r)
    {
        table.reload();
        gpib::LoadTest(r, binding, host);
    }
};

const QByteArray loadStream = "++mode 1\n++auto 0\n++ver\n++ifc\n++eoi 1\n++eos 2\n"
                              "++addr 5\n*IDN?\n++addr 5\nVOLT 1\n";

} // namespace

using testing::FakeAdapter;

class DriversTest : public QObject
{
    Q_OBJECT

private slots:
    void libraryReceivesCallsAndStatus_data();
    void libraryReceivesCallsAndStatus();
    void libraryFailureReachesReport();
    void noLibraryGivesEneb();
    void prologixEscaping_data();
    void prologixEscaping();
    void prologixOverTcp();
    void prologixRefusedAndSilent();
    void prologixOverSerial();
    void simulatedFromTable();
    void tableWithErrors_data();
    void tableWithErrors();
};

void DriversTest::libraryReceivesCallsAndStatus_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("copyAs"); // file name the library is loaded under
    QTest::addColumn<int>("eot");
    QTest::newRow("NI numbering by default") << QByteArray("") << "libgpibapi.so.1" << 1;
    QTest::newRow("linux-gpib by its name") << QByteArray("") << "libgpib.so.0" << 2;
    QTest::newRow("forced linux-gpib") << QByteArray("Flavor=linux-gpib\n") << "libfake.so" << 2;
    QTest::newRow("forced NI") << QByteArray("Flavor=ni\n") << "libgpib.so.0" << 1;
}

void DriversTest::libraryReceivesCallsAndStatus()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, copyAs);
    QFETCH(int, eot);
    Station s;
    QVERIFY(QFile::copy(FAKE_GPIB_PATH, s.dir.filePath(copyAs)));
    s.writeTable("[Board2]\nDriver=library\nLibrary=" + copyAs.toUtf8() + "\n" + table);
    QLibrary fake(s.dir.filePath(copyAs));
    QVERIFY(fake.load());
    reinterpret_cast<void (*)()>(fake.resolve("FakeGpibReset"))();
    s.load(loadOn(2, 5, "*IDN?", "V+1\n"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    const QString log = reinterpret_cast<const char *(*)()>(fake.resolve("FakeGpibLog"))();
    QCOMPARE(log,
             QStringLiteral("SendIFC 2\nSend 2 5 5 %1 [*IDN?]\nSend 2 5 4 %1 [V+1\n]\n").arg(eot));
    QCOMPARE(s.binding.StatusVarsRegistered, 1);
    QCOMPARE(int(s.binding.ibcnt()), 4);
}

void DriversTest::libraryFailureReachesReport()
{
    Station s;
    QVERIFY(QFile::copy(FAKE_GPIB_PATH, s.dir.filePath("libgpib.so.0")));
    s.writeTable("[Board0]\nLibrary=libgpib.so.0\n"); // Driver= left out: library
    QLibrary fake(s.dir.filePath("libgpib.so.0"));
    QVERIFY(fake.load());
    reinterpret_cast<void (*)()>(fake.resolve("FakeGpibReset"))();
    reinterpret_cast<void (*)(int, int, long)>(fake.resolve("FakeGpibSetResult"))(0x8100, 2,
                                                                                  0x10003);
    s.load(loadOn(0, 5));
    QCOMPARE(s.host.reports.size(), 3);
    QCOMPARE(s.host.reports[1],
             QStringLiteral("Error Sending Command Line.\r\nibsta = &H8100 < ERR CMPL>"
                            "\r\niberr = ENOL <No Listener>\r\nibcnt = 0x3"));
    const QString log = reinterpret_cast<const char *(*)()>(fake.resolve("FakeGpibLog"))();
    QCOMPARE(log.count("ibonl 0 0"), 3);
}

void DriversTest::noLibraryGivesEneb()
{
    Station s;
    s.writeTable("[Board0]\nDriver=library\nLibrary=/nonexistent/libgpib.so.0\n");
    s.load(loadOn(0, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &r : s.host.reports)
        QVERIFY2(r.contains("iberr = ENEB <No GPIB board>"), qPrintable(r));
    QCOMPARE(s.binding.StatusVarsRegistered, 0);
}

void DriversTest::prologixEscaping_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << QByteArray("*IDN?") << QByteArray("*IDN?");
    QTest::newRow("CR LF ESC +") << QByteArray("a\rb\nc\x1B"
                                               "d+e")
                                 << QByteArray("a\x1B\rb\x1B\nc\x1B\x1B"
                                               "d\x1B+e");
    QTest::newRow("++ inside data") << QByteArray("++addr 3") << QByteArray("\x1B+\x1B+addr 3");
}

void DriversTest::prologixEscaping()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, escaped);
    QCOMPARE(gpib::prologixEscape(data), escaped);
}

void DriversTest::prologixOverTcp()
{
    FakeAdapter adapter;
    adapter.startListening();
    Station s;
    s.writeTable("[Board1]\nDriver=prologix\nPort=127.0.0.1:" + QByteArray::number(adapter.port()) +
                 "\n");
    s.load(loadOn(1, 5));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.received(), loadStream);

    // The connection is kept: a second load sends no set-up, and data is escaped.
    s.load(loadOn(1, 7, "A+B", "C\rD"));
    QTRY_COMPARE(adapter.received(), loadStream + "++ifc\n++addr 7\nA\x1B+B\n++addr 7\nC\x1B\rD\n");
    adapter.quit();
    adapter.wait();
}

void DriversTest::prologixRefusedAndSilent()
{
    // A port where nothing listens.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    Station s;
    s.writeTable("[Board1]\nDriver=prologix\nPort=127.0.0.1:" + QByteArray::number(deadPort) +
                 "\n");
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    QVERIFY(s.host.reports[0].contains("ENEB"));
    QCOMPARE(s.host.log.size(), 3);

    // An adapter that accepts but never answers: each call times out, with TIMO set.
    FakeAdapter silent(false);
    silent.startListening();
    Station t;
    t.writeTable("[Board1]\nDriver=prologix\nConnectTimeout=300\nTimeout=300\nPort=127.0.0.1:" +
                 QByteArray::number(silent.port()) + "\n");
    QElapsedTimer timer;
    timer.start();
    t.load(loadOn(1, 5));
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(t.host.reports.size(), 3);
    QVERIFY2(t.host.reports[0].contains("< ERR TIMO>") && t.host.reports[0].contains("EABO"),
             qPrintable(t.host.reports[0]));
    silent.quit();
    silent.wait();
}

void DriversTest::prologixOverSerial()
{
    int master = -1, slave = -1;
    char name[128] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    // The adapter's side of the line: answers ++ver, keeps what it reads.
    QByteArray received;
    std::atomic<bool> stop{false};
    std::thread adapter([&] {
        char buf[256];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                continue;
            received.append(buf, n);
            if (received.endsWith("++ver\n"))
                (void)!write(master, "AR488 fake\r\n", 12);
        }
    });
    Station s;
    s.writeTable(QByteArray("[Board3]\nDriver=prologix\nPort=") + name + "\nBaud=115200\n");
    s.load(loadOn(3, 5));
    QTest::qWait(100);
    stop = true;
    adapter.join();
    close(slave);
    close(master);
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QCOMPARE(received, loadStream);
}

void DriversTest::simulatedFromTable()
{
    Station s;
    s.writeTable("[Board0]\nDriver=simulated\nTraffic=bus.log\n"
                 "[Board3]\nDriver=simulated\nListeners=1,2,7\nTraffic=bus.log\n");
    s.load(loadOn(3, 7));
    QVERIFY(s.host.reports.isEmpty());
    s.load(loadOn(3, 5)); // nobody listens at 5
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
    QCOMPARE(s.host.reports.size(), 3);
    QVERIFY2(s.host.reports[0].contains("iberr = " + error), qPrintable(s.host.reports[0]));
    QCOMPARE(s.host.log.size(), 3);

    // Mended in the file, the next load works without a restart.
    s.writeTable("[Board4]\nDriver=simulated\n");
    s.host.reports.clear();
    s.load(loadOn(4, 5));
    QVERIFY(s.host.reports.isEmpty());
}

QTEST_GUILESS_MAIN(DriversTest)
#include "test_drivers.moc"
