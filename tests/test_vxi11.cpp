// LAN/GPIB gateways over VXI-11: the driver talks to the test gateway of tests/vxi11 (a
// second process built from vxi11.x with rpcgen and libtirpc) over real loopback sockets,
// and the tests assert what reached the gateway's simulated bus and what the operator saw.
#include "DriverStation.h"
#include "Vxi11Gateway.h"
#include "gpib/Vxi11Driver.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWidget>

using testing::DriverStation;
using testing::loadOn;
using testing::Vxi11Gateway;

namespace {

// A window that is asked to repaint every 20 ms, as the main window is while the desktop
// moves over it: its paint count tells whether the program kept painting during a wait.
class PaintedWindow : public QWidget
{
public:
    // The window is sized and shown at once so that it can be exposed. Its timer asks for a
    // repaint every 20 ms, and paints only happen while the event loop runs, so a wait that blocks
    // the loop shows up as a low count.
    PaintedWindow()
    {
        resize(100, 100);
        show();
        QObject::connect(&m_ticker, &QTimer::timeout, this, [this] { update(); });
        m_ticker.start(20);
    }
    // Raised by paintEvent; the tests compare it before and after a load.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }

private:
    // Owned by the window, so the repaint requests stop when the window is destroyed.
    QTimer m_ticker;
};

// Joins every report into one failure message, so a failing check shows what the operator saw.
QString reportsOf(const DriverStation &s)
{
    return s.host.reports.join(QStringLiteral(" | "));
}

} // namespace

class Vxi11Test : public QObject
{
    Q_OBJECT

private slots:
    void loads_data();
    void loads();
    void linksKeptAcrossLoads();
    void droppedConnectionMadeAgain();
    void forgottenLinksMadeAgain();
    void silentGateway_data();
    void silentGateway();
    void lookupNeverAnswers();
    void unreachableGateway_data();
    void unreachableGateway();
    void offlineNeverConnects();
    void linksDestroyedAtExit();
    void ipv6Gateway_data();
    void ipv6Gateway();
    void notAGateway();
    void badSettings_data();
    void badSettings();
};

void Vxi11Test::loads_data()
{
    // Each row starts a gateway with the switches and appends extra to the board's group. It then
    // loads two lines at the address, line1 and then "VOLT 1", and lists the bus traffic and
    // reports it expects.
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QStringList>("bus");
    QTest::addColumn<QStringList>("reports"); // what each report must hold, in order

    const QStringList none;
    const QString e = "{EOI}";
    // The bus list begins with the interface clear, then has one entry per line with its linefeed
    // and the END mark.
    QTest::newRow("two lines, END on the linefeed")
        << none << QByteArray() << "5"
        << "*IDN?" << QStringList{"IFC", "5: *IDN?<LF>" + e, "5: VOLT 1<LF>" + e} << none;
    QTest::newRow("empty line") << none << QByteArray() << "5"
                                << "" << QStringList{"IFC", "5: <LF>" + e, "5: VOLT 1<LF>" + e}
                                << none;
    const QString longLine(1030, 'A');
    // This row sends 1030 As with a receive limit of 1024. The first piece carries 1024 As without
    // END; the remaining 6 As go with the linefeed and END.
    QTest::newRow("line longer than maxRecvSize: END on the last piece only")
        << QStringList{"--max-recv", "1024"} << QByteArray() << "5" << longLine
        << QStringList{"IFC", "5: " + QString(1024, 'A'), "5: AAAAAA<LF>" + e, "5: VOLT 1<LF>" + e}
        << none;
    // The gateway's own default address is 21, so 0 is an ordinary device address here.
    QTest::newRow("address 0 on a gateway at 21")
        << none << QByteArray() << "0"
        << "A" << QStringList{"IFC", "0: A<LF>" + e, "0: VOLT 1<LF>" + e} << none;
    const QStringList refused{"Error Sending Command Line.", "iberr = EARG"};
    // When the address is refused, neither line reaches the bus. Each line gives one report
    // holding both refused fragments, so refused + refused stands for two reports.
    QTest::newRow("address 0 is the gateway's own")
        << QStringList{"--own-address", "0"} << QByteArray() << "0"
        << "A" << QStringList{"IFC"} << refused + refused;
    QTest::newRow("the gateway's own address 21") << none << QByteArray() << "21"
                                                  << "A" << QStringList{"IFC"} << refused + refused;
    QTest::newRow("own address known only from the bus status")
        << QStringList{"--own-address", "7", "--no-address-read", "1"} << QByteArray() << "7"
        << "A" << QStringList{"IFC"} << refused + refused;
    QTest::newRow("address 31 never reaches the gateway")
        << none << QByteArray() << "31"
        << "A" << QStringList{"IFC"} << refused + refused;
    const QString timo = "< ERR TIMO>", abo = "iberr = EABO";
    // Error 15 is reported as a time-out: each of the two lines gives TIMO with EABO.
    QTest::newRow("error 15 I/O timeout: EABO with TIMO")
        << QStringList{"--write-error", "15"} << QByteArray("Timeout=300\n") << "5"
        << "A" << QStringList{"IFC"} << QStringList{timo, abo, timo, abo};
    QTest::newRow("error 11 locked: EABO")
        << QStringList{"--write-error", "11"} << QByteArray("Timeout=300\n") << "5"
        << "A" << QStringList{"IFC"} << QStringList{"&H8000 < ERR>", abo, "&H8000 < ERR>", abo};
    // Error 17 maps to EDVR with a Sending message, once for each line.
    QTest::newRow("error 17 I/O error: EDVR")
        << QStringList{"--write-error", "17"} << QByteArray() << "5"
        << "A" << QStringList{"IFC"}
        << QStringList{"Sending", "iberr = EDVR", "Sending", "iberr = EDVR"};
    // A failed interface clear gives one report of its own and does not stop the lines that
    // follow.
    QTest::newRow("interface clear fails with 17, both lines still sent")
        << QStringList{"--ifc-error", "17"} << QByteArray() << "5"
        << "A" << QStringList{"5: A<LF>" + e, "5: VOLT 1<LF>" + e}
        << QStringList{"Error SendIFC.", "iberr = EDVR"};
    QTest::newRow("error 21 invalid address: EARG")
        << QStringList{"--link-error", "21"} << QByteArray() << "5"
        << "A" << QStringList{"IFC"} << refused + refused;
    QTest::newRow("error 5 parameter: EARG")
        << QStringList{"--link-error", "5"} << QByteArray() << "5"
        << "A" << QStringList{"IFC"} << refused + refused;
    QTest::newRow("another interface name")
        << QStringList{"--interface", "hpib7"} << QByteArray("Interface=hpib7\n") << "5"
        << "A" << QStringList{"IFC", "5: A<LF>" + e, "5: VOLT 1<LF>" + e} << none;
    // Without Interface= the driver asks for an interface this gateway lacks. The clear and both
    // lines fail, which gives three reports and an empty bus.
    QTest::newRow("an interface the gateway does not have")
        << QStringList{"--interface", "hpib7"} << QByteArray() << "5"
        << "A" << QStringList{} << QStringList{"Error SendIFC.", "iberr = EDVR", "Sending",
                                               "iberr = EDVR",   "Sending",      "iberr = EDVR"};
    // Answers delayed by 150 ms stay within the 1000 ms time-out, so nothing is reported.
    QTest::newRow("slow answers within the time-out")
        << QStringList{"--delay-ms", "150"} << QByteArray("Timeout=1000\n") << "5"
        << "A" << QStringList{"IFC", "5: A<LF>" + e, "5: VOLT 1<LF>" + e} << none;
}

void Vxi11Test::loads()
{
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, extra);
    QFETCH(QString, address);
    QFETCH(QString, line1);
    QFETCH(QStringList, bus);
    QFETCH(QStringList, reports);
    Vxi11Gateway gateway(switches);
    QVERIFY(gateway.ok());
    DriverStation s;
    s.writeTable(gateway.table(1, extra));
    s.load(loadOn(1, address, line1, "VOLT 1"));
    QCOMPARE(gateway.bus(), bus);
    // Reports come as pairs of fragments, so the count is half the list, and fragment i must
    // appear in report i / 2. With four fragments, 0 and 1 go to report 0 and 2 and 3 to report 1.
    QCOMPARE(s.host.reports.size(), reports.size() / 2);
    for (int i = 0; i < reports.size(); ++i)
        QVERIFY2(s.host.reports[i / 2].contains(reports[i]), qPrintable(reportsOf(s)));
    // The log holds three entries in every row, whether the gateway refused or not.
    QCOMPARE(s.host.log.size(), 3);
    // Whatever the gateway answered, the connection and its links stay for the next call.
    QCOMPARE(gateway.events().count("#GETPORT"), 1);
}

void Vxi11Test::linksKeptAcrossLoads()
{
    Vxi11Gateway gateway;
    QVERIFY(gateway.ok());
    DriverStation s;
    s.writeTable(gateway.table());
    s.load(loadOn(1, 5, "A", "B"));
    s.load(loadOn(1, 5, "C", "D"));
    s.load(loadOn(1, 7, "E", "F"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(reportsOf(s)));
    // Three loads, each with an interface clear and two lines, make nine bus entries.
    QCOMPARE(gateway.bus().size(), 9);
    // One portmapper question, one connection, one link each for the interface and 5 and 7.
    QCOMPARE(gateway.events(),
             (QStringList{"#GETPORT", "#LINK gpib0", "#LINK gpib0,5", "#LINK gpib0,7"}));
}

void Vxi11Test::droppedConnectionMadeAgain()
{
    // The second write of the first load is never answered: the connection closes under it.
    Vxi11Gateway gateway({"--drop-on-write", "2"});
    QVERIFY(gateway.ok());
    DriverStation s;
    s.writeTable(gateway.table());
    s.load(loadOn(1, 5, "A", "B"));
    // The dropped connection is reported as EDVR, not as a time-out. Only B is lost, since A
    // reached the bus.
    QCOMPARE(s.host.reports.size(), 1);
    QVERIFY2(s.host.reports[0].contains("Error Sending Command Line.") &&
                 s.host.reports[0].contains("iberr = EDVR") && !s.host.reports[0].contains("TIMO"),
             qPrintable(reportsOf(s)));
    // The next load asks the portmapper and links to 5 again, and it runs without a new report.
    s.load(loadOn(1, 5, "C", "D"));
    QCOMPARE(s.host.reports.size(), 1);
    QCOMPARE(gateway.bus(),
             (QStringList{"IFC", "5: A<LF>{EOI}", "IFC", "5: C<LF>{EOI}", "5: D<LF>{EOI}"}));
    QCOMPARE(gateway.events().count("#LINK gpib0,5"), 2);
    QCOMPARE(gateway.events().count("#GETPORT"), 2);
}

void Vxi11Test::forgottenLinksMadeAgain()
{
    // After the first load the gateway forgets every link (error 4 for the old ones): the
    // next load makes them again and nothing is lost or reported.
    Vxi11Gateway gateway({"--forget-links-after", "2"});
    QVERIFY(gateway.ok());
    DriverStation s;
    s.writeTable(gateway.table());
    s.load(loadOn(1, 5, "A", "B"));
    s.load(loadOn(1, 5, "C", "D"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(reportsOf(s)));
    QCOMPARE(gateway.bus(), (QStringList{"IFC", "5: A<LF>{EOI}", "5: B<LF>{EOI}", "IFC",
                                         "5: C<LF>{EOI}", "5: D<LF>{EOI}"}));
    QCOMPARE(gateway.events().count("#LINK gpib0"), 2);
    QCOMPARE(gateway.events().count("#LINK gpib0,5"), 2);
    // The links are made anew, but the connection is kept: the portmapper is asked only once.
    QCOMPARE(gateway.events().count("#GETPORT"), 1);
}

void Vxi11Test::silentGateway_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stopped after the first load (SIGSTOP)") << "stop";
    QTest::newRow("reads core calls and never answers") << "silent";
    QTest::newRow("stopped before the first connection") << "stop first";
    QTest::newRow("answers after the reply deadline") << "late";
}

void Vxi11Test::silentGateway()
{
    QFETCH(QString, how);
    QStringList switches;
    if (how == "silent")
        switches = QStringList{"--silent", "1"};
    if (how == "late")
        switches = QStringList{"--delay-ms", "1200"};
    Vxi11Gateway gateway(switches);
    QVERIFY(gateway.ok());
    DriverStation s;
    // Short bounds: 300 ms per call and 600 ms to connect.
    s.writeTable(gateway.table(1, "Timeout=300\nConnectTimeout=600\n"));
    // In "stop", a first load makes the connection and links before the gateway stops, so the
    // silence hits a live connection. Its reports must be empty, and they are cleared before the
    // timed load.
    if (how == "stop") {
        s.load(loadOn(1, 5));
        QVERIFY2(s.host.reports.isEmpty(), qPrintable(reportsOf(s)));
        s.host.reports.clear();
    }
    // "stop first" halts the gateway before any connection, while "silent" and "late" leave the
    // process running.
    if (how.startsWith("stop"))
        gateway.stop();
    PaintedWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int paintsBefore = window.paints;
    QElapsedTimer clock;
    clock.start();
    s.load(loadOn(1, 5, "X", "Y"));
    const qint64 elapsed = clock.elapsed();
    // The clear and both lines each fail with TIMO and EABO.
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : std::as_const(s.host.reports))
        QVERIFY2(report.contains("< ERR TIMO>") && report.contains("iberr = EABO"),
                 qPrintable(reportsOf(s)));
    // Each of the three calls gives up at its bound: the connect time-out for a connection,
    // the time-out and the reply margin for a call. Far above that is a wait without a bound.
    QVERIFY2(elapsed < 3 * (600 + 300 + 500) + 1500, qPrintable(QString::number(elapsed)));
    // At least ten repaints, 20 ms apart, mean the event loop kept running for about 200 ms of the
    // wait.
    QVERIFY2(window.paints - paintsBefore >= 10, qPrintable(QString::number(window.paints)));
    gateway.resume();
    // After resuming, only the late gateway may still carry out X; in every other mode the
    // abandoned write must never reach the bus.
    QVERIFY(!gateway.bus().contains("5: X<LF>{EOI}") || how == "late");
}

void Vxi11Test::lookupNeverAnswers()
{
    int lookups = 0;
    // This lookup counts its calls, returns an id and never calls back, so a connection attempt
    // can only end by the 300 ms connect time-out.
    gpib::HostLookup never = [&](const QString &, QObject *,
                                 std::function<void(const QHostInfo &)>) {
        ++lookups;
        return 4242;
    };
    gpib::Vxi11Driver::Settings settings;
    settings.host = "e5810.lab.example";
    settings.connectTimeout = std::chrono::milliseconds(300);
    gpib::Vxi11Driver driver(settings, never);
    DriverStation s;
    s.table.setOverride(1, &driver);
    PaintedWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int paintsBefore = window.paints;
    s.load(loadOn(1, 5));
    // One lookup per call: the unfinished lookup is not reused by the next call.
    QCOMPARE(lookups, 3);
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : std::as_const(s.host.reports))
        QVERIFY2(report.contains("< ERR TIMO>") && report.contains("iberr = EABO"),
                 qPrintable(report));
    QVERIFY2(window.paints - paintsBefore >= 10, qPrintable(QString::number(window.paints)));
}

void Vxi11Test::unreachableGateway_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("unknown host") << "unknown";
    QTest::newRow("no VXI-11 server behind the portmapper") << "unregistered";
}

void Vxi11Test::unreachableGateway()
{
    QFETCH(QString, how);
    // Listening and then closing yields a local port with nothing listening on it at that moment,
    // so connecting there is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    gpib::Vxi11Driver::Settings settings;
    settings.host = how == "unknown" ? "e5810.lab.example" : "127.0.0.1";
    settings.portmapperPort = deadPort;
    // The lookup fails from the event loop, after the call has returned, not inside it.
    gpib::HostLookup notFound = [](const QString &, QObject *context,
                                   std::function<void(const QHostInfo &)> done) {
        QTimer::singleShot(0, context, [done] {
            QHostInfo info;
            info.setError(QHostInfo::HostNotFound);
            done(info);
        });
        return 1;
    };
    // A portmapper without the core program registered answers port 0.
    Vxi11Gateway gateway({"--unregistered", "1"});
    QVERIFY(gateway.ok());
    // Only in this case does the driver reach the gateway's portmapper; the other cases use the
    // dead port.
    if (how == "unregistered")
        settings.portmapperPort = gateway.portmapperPort();
    gpib::Vxi11Driver driver(settings, notFound);
    DriverStation s;
    s.table.setOverride(1, &driver);
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : std::as_const(s.host.reports))
        QVERIFY2(report.contains("iberr = ENEB"), qPrintable(report));
    // The port-0 answer is not kept, so each of the three calls asks the portmapper again.
    QCOMPARE(gateway.events().count("#GETPORT"), how == "unregistered" ? 3 : 0);
}

void Vxi11Test::offlineNeverConnects()
{
    Vxi11Gateway gateway;
    QVERIFY(gateway.ok());
    DriverStation s;
    // Board 0 is configured, reloaded and set with ibonl to 0. That must succeed without the
    // gateway receiving anything, as the empty line list after 100 ms shows.
    s.writeTable(gateway.table(0));
    s.table.reload();
    s.binding.ibonl(0, 0);
    QVERIFY(!s.binding.failed());
    QTest::qWait(100);
    QCOMPARE(gateway.lines(), QStringList());
}

void Vxi11Test::linksDestroyedAtExit()
{
    Vxi11Gateway gateway;
    QVERIFY(gateway.ok());
    {
        DriverStation s;
        s.writeTable(gateway.table());
        s.load(loadOn(1, 5, "A", "B"));
        s.load(loadOn(1, 9, "C", "D"));
        QVERIFY2(s.host.reports.isEmpty(), qPrintable(reportsOf(s)));
    }
    const QStringList events = gateway.events();
    // The links to 5 and 9, and the one recorded as -1, must each be destroyed.
    QVERIFY2(events.contains("#DESTROY 5") && events.contains("#DESTROY 9") &&
                 events.contains("#DESTROY -1"),
             qPrintable(events.join(',')));
}

void Vxi11Test::ipv6Gateway_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("bare") << QByteArray("::1");
    QTest::newRow("in brackets") << QByteArray("[::1]");
}

void Vxi11Test::ipv6Gateway()
{
    QFETCH(QByteArray, host);
    Vxi11Gateway gateway({"--ipv6", "1"});
    // The gateway cannot start without an IPv6 loopback address, so the row is skipped.
    if (!gateway.ok())
        QSKIP("this machine has no IPv6 loopback address");
    DriverStation s;
    // The Host value is written as given, bare or in brackets; both forms must reach the gateway.
    s.writeTable("[Board1]\nDriver=vxi11\nHost=" + host +
                 "\nPortmapperPort=" + QByteArray::number(gateway.portmapperPort()) + "\n");
    s.load(loadOn(1, 5));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(reportsOf(s)));
    QCOMPARE(gateway.bus(), (QStringList{"IFC", "5: *IDN?<LF>{EOI}", "5: VOLT 1<LF>{EOI}"}));
}

void Vxi11Test::notAGateway()
{
    // Host= names a machine whose port 111 is some other service that talks first (a web
    // server's greeting read as a record mark of a gigabyte): each call ends at once with
    // EDVR rather than buffering it or waiting out the 20 s connect time-out.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Every connection gets the greeting at once and is counted.
    connect(&other, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *peer = other.nextPendingConnection()) {
            ++connections;
            peer->write("HTTP/1.1 400 Bad Request\r\n\r\n");
        }
    });
    DriverStation s;
    s.writeTable("[Board1]\nDriver=vxi11\nHost=127.0.0.1\nConnectTimeout=20000\nPortmapperPort=" +
                 QByteArray::number(other.serverPort()) + "\n");
    QElapsedTimer clock;
    clock.start();
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : std::as_const(s.host.reports))
        QVERIFY2(report.contains("iberr = EDVR") && !report.contains("TIMO"), qPrintable(report));
    // One connection per call, and each one fails at once.
    QCOMPARE(connections, 3);
    // Far below the 20 s connect time-out, which a wait on the greeting would have reached.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void Vxi11Test::badSettings_data()
{
    QTest::addColumn<QByteArray>("group");
    // Three broken groups: no host, an interface name with a comma, and an empty interface.
    QTest::newRow("no Host") << QByteArray("Driver=vxi11\n");
    QTest::newRow("Interface with a comma")
        << QByteArray("Driver=vxi11\nHost=h\nInterface=gpib0,5\n");
    QTest::newRow("Interface empty") << QByteArray("Driver=vxi11\nHost=h\nInterface=\n");
}

void Vxi11Test::badSettings()
{
    QFETCH(QByteArray, group);
    DriverStation s;
    s.writeTable("[Board1]\n" + group);
    s.load(loadOn(1, 5));
    // Each of the three calls reports EARG.
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : std::as_const(s.host.reports))
        QVERIFY2(report.contains("iberr = EARG"), qPrintable(report));
}

QTEST_MAIN(Vxi11Test)
#include "test_vxi11.moc"
