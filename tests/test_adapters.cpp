// Prologix and AR488 adapters as their firmware behaves: the driver talks to a model of the
// adapter's firmware (AdapterFirmware) over a real TCP socket or a real pseudo-terminal, and
// the tests assert what that firmware puts on the GPIB bus.
#include "DriverStation.h"
#include "FakeAdapter.h"
#include "gpib/PrologixDriver.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using testing::AdapterFirmware;
using testing::DriverStation;
using testing::FakeAdapter;
using testing::FakeSerialAdapter;
using testing::loadOn;
using Kind = AdapterFirmware::Kind;

Q_DECLARE_METATYPE(AdapterFirmware::Kind)

namespace {

constexpr char sandboxVariable[] = "KORVANE_TEST_RESOLVER_SANDBOX";

// A new network namespace starts with its loopback interface down.
bool bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        close(fd);
    return up;
}

QByteArray tcpTable(quint16 port, const QByteArray &extra = {})
{
    return "[Board1]\nDriver=prologix\nPort=127.0.0.1:" + QByteArray::number(port) + "\n" + extra;
}

// A service that is not an adapter, as a wrong Port= may name: once connected it sends bytes
// without ever ending a line, for as long as its peer reads them.
class StreamingService
{
public:
    StreamingService()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto *raw = reinterpret_cast<sockaddr *>(&address);
        if (bind(m_listener, raw, length) == 0 && listen(m_listener, 8) == 0 &&
            getsockname(m_listener, raw, &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StreamingService()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    // Every wait is short, so that the destructor's stop is seen. 1: ready, 0: not yet,
    // -1: the peer has gone.
    static int ready(int fd, short events)
    {
        pollfd entry{fd, events, 0};
        if (poll(&entry, 1, 50) != 1)
            return 0;
        return entry.revents & (POLLERR | POLLHUP | POLLNVAL) ? -1 : 1;
    }
    void serve()
    {
        const QByteArray chunk(16384, 'x');
        while (!m_stop) {
            if (ready(m_listener, POLLIN) != 1)
                continue;
            const int peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            ++m_connections;
            for (int state = 0; !m_stop && state >= 0;) {
                state = ready(peer, POLLOUT);
                if (state == 1 &&
                    send(peer, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) < 0)
                    state = -1;
            }
            close(peer);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace

class AdaptersTest : public QObject
{
    Q_OBJECT

private slots:
    void escaping_data();
    void escaping();
    void portParsing_data();
    void portParsing();
    void bytesOnTheBus_data();
    void bytesOnTheBus();
    void refusedAddresses_data();
    void refusedAddresses();
    void connectionAndSettingsKept_data();
    void connectionAndSettingsKept();
    void refusedAndSilent();
    void streamWithoutLineEnds();
    void serialAdapterDeafAfterOpen();
    void hostNameLookedUp();
    void hostLookupNeverAnswers();
    void realResolverNeverAnswers();
    void realResolverInSandbox();
    void ipv6Address();
};

void AdaptersTest::escaping_data()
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

void AdaptersTest::escaping()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, escaped);
    QCOMPARE(gpib::prologixEscape(data), escaped);
    // What the firmware makes of the escaped line is the data itself, then the linefeed.
    AdapterFirmware firmware(Kind::Ar488);
    firmware.feed("++addr 5\n++eos 3\n++eoi 1\n" + gpib::prologixDataLine(data, 1));
    QString expected;
    for (const char c : data + '\n')
        expected += c == '\r' ? "<CR>" : c == '\n' ? "<LF>" : c == 0x1B ? "<ESC>" : QString(c);
    QCOMPARE(firmware.bus(), QStringList{"5: " + expected + "{EOI}"});
}

void AdaptersTest::portParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("portNumber");
    QTest::newRow("name and port") << "gpib-lab:5000" << true << "gpib-lab" << 5000;
    QTest::newRow("name alone") << "gpib-lab" << true << "gpib-lab" << 1234;
    QTest::newRow("IPv4") << "192.168.1.50:1234" << true << "192.168.1.50" << 1234;
    QTest::newRow("IPv6 bracketed with port") << "[::1]:4321" << true << "::1" << 4321;
    QTest::newRow("IPv6 bracketed alone") << "[fe80::1]" << true << "fe80::1" << 1234;
    QTest::newRow("IPv6 bare") << "::1" << true << "::1" << 1234;
    QTest::newRow("IPv6 bare long") << "2001:db8::17" << true << "2001:db8::17" << 1234;
    QTest::newRow("IPv6 unclosed") << "[::1:1234" << false << "" << 0;
    QTest::newRow("IPv6 bad port") << "[::1]:99999" << false << "" << 0;
    QTest::newRow("IPv6 junk after bracket") << "[::1]x" << false << "" << 0;
    QTest::newRow("not an address with colons") << "a:b:c" << false << "" << 0;
    QTest::newRow("colons after a NUL") << QStringLiteral("1\u0000::1") << false << "" << 0;
    QTest::newRow("port out of range") << "localhost:99999" << false << "" << 0;
    QTest::newRow("empty host") << ":1234" << false << "" << 0;
}

void AdaptersTest::portParsing()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto parsed = gpib::PrologixPort::parse(text, {});
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    QFETCH(QString, host);
    QFETCH(int, portNumber);
    QVERIFY(!parsed->serial);
    QCOMPARE(parsed->host, host);
    QCOMPARE(int(parsed->port), portNumber);
}

void AdaptersTest::bytesOnTheBus_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("onBus");
    const struct
    {
        const char *name;
        QString line;
        QString onBus;
    } cases[] = {
        {"plain", "*IDN?", "5: *IDN?<LF>{EOI}"},
        {"empty line", "", "5: <LF>{EOI}"},
        {"trailing plus", "VOLT+", "5: VOLT+<LF>{EOI}"},
        {"leading ++", "++addr 9", "5: ++addr 9<LF>{EOI}"},
        {"ESC",
         "A\x1B"
         "B",
         "5: A<ESC>B<LF>{EOI}"},
        {"CR", "A\rB", "5: A<CR>B<LF>{EOI}"},
        {"trailing LF", "A\n", "5: A<LF><LF>{EOI}"},
    };
    for (const auto &c : cases) {
        QTest::addRow("Prologix %s", c.name) << Kind::Prologix << c.line << c.onBus;
        QTest::addRow("AR488 %s", c.name) << Kind::Ar488 << c.line << c.onBus;
    }
}

void AdaptersTest::bytesOnTheBus()
{
    QFETCH(Kind, kind);
    QFETCH(QString, line);
    QFETCH(QString, onBus);
    FakeAdapter adapter(true, kind);
    adapter.startListening();
    DriverStation s;
    s.writeTable(tcpTable(adapter.port()));
    s.load(loadOn(1, 5, line, "END"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.bus(), (QStringList{"IFC", onBus, "5: END<LF>{EOI}"}));
}

void AdaptersTest::refusedAddresses_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("ownAddress");
    QTest::addColumn<QString>("addressBox");
    QTest::newRow("Prologix address 0") << Kind::Prologix << 0 << "0";
    QTest::newRow("AR488 address 0") << Kind::Ar488 << 0 << "0";
    QTest::newRow("AR488 empty box reads as 0") << Kind::Ar488 << 0 << "";
    QTest::newRow("AR488 letter box reads as 0") << Kind::Ar488 << 0 << "x";
    QTest::newRow("AR488 whose own address is 7") << Kind::Ar488 << 7 << "7";
}

void AdaptersTest::refusedAddresses()
{
    QFETCH(Kind, kind);
    QFETCH(int, ownAddress);
    QFETCH(QString, addressBox);
    FakeAdapter adapter(true, kind, QHostAddress::LocalHost, ownAddress);
    adapter.startListening();
    DriverStation s;
    s.writeTable(tcpTable(adapter.port()));
    s.load(loadOn(1, 5, "FIRST", "LOAD"));
    QVERIFY(s.host.reports.isEmpty());
    s.load(loadOn(1, addressBox, "NOT", "SENT"));
    // Both lines are refused with EARG, and nothing reaches the instrument loaded before.
    QCOMPARE(s.host.reports.size(), 2);
    for (const QString &report : s.host.reports)
        QVERIFY2(report.contains("iberr = EARG <Invalid argument>"), qPrintable(report));
    QTRY_COMPARE(adapter.bus().size(), 4);
    QTest::qWait(50);
    QCOMPARE(adapter.bus(), (QStringList{"IFC", "5: FIRST<LF>{EOI}", "5: LOAD<LF>{EOI}", "IFC"}));
}

void AdaptersTest::connectionAndSettingsKept_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("saveCommands");
    // A Prologix is told once not to save; an AR488 is never sent ++savecfg.
    QTest::newRow("Prologix") << Kind::Prologix << 1;
    QTest::newRow("AR488") << Kind::Ar488 << 0;
}

void AdaptersTest::connectionAndSettingsKept()
{
    QFETCH(Kind, kind);
    QFETCH(int, saveCommands);
    FakeAdapter adapter(true, kind);
    adapter.startListening();
    DriverStation s;
    s.writeTable(tcpTable(adapter.port()));
    s.load(loadOn(1, 5));
    s.load(loadOn(1, 5, "A+B", "C\rD"));
    s.load(loadOn(1, 7, "E", "F"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.bus().size(), 9);
    const AdapterFirmware firmware = adapter.firmware();
    QCOMPARE(firmware.addressCommands(), 2); // ++addr only when the address changes
    QCOMPARE(firmware.settingWrites(), 0);   // no EEPROM write for any setting
    QCOMPARE(firmware.saveCommands(), saveCommands);
    QCOMPARE(adapter.received().count("++ver"), 1); // one connection for all three loads
    QCOMPARE(adapter.bus().mid(6), (QStringList{"IFC", "7: E<LF>{EOI}", "7: F<LF>{EOI}"}));
}

void AdaptersTest::refusedAndSilent()
{
    // A port where nothing listens.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    DriverStation s;
    s.writeTable(tcpTable(deadPort));
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    QVERIFY(s.host.reports[0].contains("ENEB"));
    QCOMPARE(s.host.log.size(), 3);

    // An adapter that accepts but never answers: each call times out, with TIMO set.
    FakeAdapter silent(false);
    silent.startListening();
    DriverStation t;
    t.writeTable(tcpTable(silent.port(), "ConnectTimeout=300\nTimeout=300\n"));
    t.load(loadOn(1, 5));
    QCOMPARE(t.host.reports.size(), 3);
    QVERIFY2(t.host.reports[0].contains("< ERR TIMO>") && t.host.reports[0].contains("EABO"),
             qPrintable(t.host.reports[0]));
}

void AdaptersTest::streamWithoutLineEnds()
{
    // Each call gives up on the stream as soon as it is plainly no answer, drops the
    // connection and says so; it neither buffers the stream nor waits out the 20 s.
    StreamingService service;
    QVERIFY(service.port() != 0);
    DriverStation s;
    s.writeTable(tcpTable(service.port(), "ConnectTimeout=20000\nTimeout=20000\n"));
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : s.host.reports)
        QVERIFY2(report.contains("iberr = EDVR") && !report.contains("TIMO"), qPrintable(report));
    QCOMPARE(service.connections(), 3); // a new connection for each call
}

void AdaptersTest::serialAdapterDeafAfterOpen()
{
    // The board ignores input for 800 ms after the port opens; the connect time-out is 3 s.
    FakeSerialAdapter adapter(std::chrono::milliseconds(800));
    QVERIFY(adapter.ok());
    DriverStation s;
    s.writeTable("[Board3]\nDriver=prologix\nPort=" + adapter.deviceName() +
                 "\nBaud=115200\nConnectTimeout=3000\n");
    s.load(loadOn(3, 5, "", "VOLT 1"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    s.load(loadOn(3, 5, "*RST", ""));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.bus().size(), 6);
    QCOMPARE(adapter.bus(), (QStringList{"IFC", "5: <LF>{EOI}", "5: VOLT 1<LF>{EOI}", "IFC",
                                         "5: *RST<LF>{EOI}", "5: <LF>{EOI}"}));
    QCOMPARE(adapter.opens(), 1); // the port stays open: every reopen would reset the board
    QVERIFY(!adapter.received().contains("++savecfg"));
}

void AdaptersTest::hostNameLookedUp()
{
    // "localhost" goes through the real lookup; every address it gives is tried in turn.
    FakeAdapter adapter(true, Kind::Prologix);
    adapter.startListening();
    DriverStation s;
    s.writeTable("[Board1]\nDriver=prologix\nPort=localhost:" + QByteArray::number(adapter.port()) +
                 "\n");
    s.load(loadOn(1, 5));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.bus().size(), 3);
}

void AdaptersTest::hostLookupNeverAnswers()
{
    // A resolver that never answers: only the connect time-out can end the call.
    int lookups = 0;
    gpib::HostLookup never = [&](const QString &host, QObject *,
                                 std::function<void(const QHostInfo &)>) {
        if (host == QLatin1String("adapter.lab.example"))
            ++lookups;
        return 4242;
    };
    gpib::PrologixDriver driver(*gpib::PrologixPort::parse("adapter.lab.example:1234", {}),
                                std::chrono::milliseconds(200), never);
    DriverStation s;
    s.table.setOverride(1, &driver);
    s.load(loadOn(1, 5));
    QCOMPARE(lookups, 3);
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : s.host.reports)
        QVERIFY2(report.contains("< ERR TIMO>") && report.contains("iberr = EABO"),
                 qPrintable(report));
}

void AdaptersTest::realResolverNeverAnswers()
{
    // The system's own resolver, pointed at a DNS server that reads queries and never answers.
    // That needs a network and a /etc/resolv.conf of the test's own: a second run of this
    // program in new user, mount and network namespaces.
    if (qEnvironmentVariableIsSet(sandboxVariable))
        QSKIP("this is the run inside the sandbox");
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is missing, so the resolver cannot be given a sandbox");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(sandboxVariable, "1");
    child.setProcessEnvironment(environment);
    child.start(unshare, {"--user", "--map-root-user", "--mount", "--net", "--",
                          QCoreApplication::applicationFilePath(), "realResolverInSandbox"});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    if (!out.contains("Start testing"))
        QSKIP(qPrintable("this machine allows no namespaces for the resolver sandbox: " +
                         QString::fromLocal8Bit(child.readAllStandardError()).trimmed()));
    QVERIFY2(child.exitCode() == 0 &&
                 out.contains("PASS   : AdaptersTest::realResolverInSandbox()"),
             out.constData());
}

void AdaptersTest::realResolverInSandbox()
{
    if (!qEnvironmentVariableIsSet(sandboxVariable))
        QSKIP("runs only inside the sandbox that realResolverNeverAnswers starts");
    QVERIFY(bringLoopbackUp());
    QUdpSocket dns;
    QVERIFY(dns.bind(QHostAddress::LocalHost, 53));
    QTemporaryDir dir;
    QFile conf(dir.filePath("resolv.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // One try of three seconds, well beyond the connect time-out; the process's exit waits for
    // the lookup threads to give up.
    conf.write("nameserver 127.0.0.1\noptions timeout:3 attempts:1\n");
    conf.close();
    QVERIFY2(mount(QFile::encodeName(conf.fileName()).constData(), "/etc/resolv.conf", nullptr,
                   MS_BIND, nullptr) == 0,
             std::strerror(errno));
    DriverStation s;
    s.writeTable("[Board1]\nDriver=prologix\nConnectTimeout=400\nPort=adapter.lab.example:1234\n");
    s.load(loadOn(1, 5));
    QCOMPARE(s.host.reports.size(), 3);
    for (const QString &report : s.host.reports)
        QVERIFY2(report.contains("< ERR TIMO>") && report.contains("iberr = EABO"),
                 qPrintable(report));
    QVERIFY(dns.hasPendingDatagrams()); // the resolver did ask, and got no answer
}

void AdaptersTest::ipv6Address()
{
    FakeAdapter adapter(true, Kind::Ar488, QHostAddress::LocalHostIPv6);
    adapter.startListening();
    if (!adapter.listening())
        QSKIP("this machine has no IPv6 loopback address");
    DriverStation s;
    s.writeTable("[Board1]\nDriver=prologix\nPort=[::1]:" + QByteArray::number(adapter.port()) +
                 "\n");
    s.load(loadOn(1, 5));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QTRY_COMPARE(adapter.bus().size(), 3);
}

QTEST_GUILESS_MAIN(AdaptersTest)
#include "test_adapters.moc"
