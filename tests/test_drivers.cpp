// The drivers behind the binding: a GPIB library loaded at run time (a stand-in per symbol set,
// and the real linux-gpib library), the simulated board from the table, and a table with
// errors in it. Each one is driven through a whole Load Test. Adapters: test_adapters.cpp.
#include "DriverStation.h"
#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"

#include <QFile>
#include <QLibrary>
#include <QTest>

using testing::loadOn;
using Station = testing::DriverStation;

class DriversTest : public QObject
{
    Q_OBJECT

private slots:
    void libraryReceivesCallsAndStatus_data();
    void libraryReceivesCallsAndStatus();
    void libraryFailureReachesReport();
    void noLibraryGivesEneb();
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
