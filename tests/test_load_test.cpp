// LoadTest and the driver binding, without a window: number reading, log entries, the
// order and arguments of driver calls, failures and their reports.
#include "TestSupport.h"
#include "gpib/DriverFactory.h"
#include "gpib/GpibBinding.h"
#include "gpib/LoadTest.h"
#include "gpib/SimulatedBoard.h"

#include <QTest>

using gpib::SimulatedBoard;
using Kind = SimulatedBoard::Kind;

namespace {

// Records each host callback that LoadTest makes, so tests can compare them afterwards. timeOfDay
// always answers 14:05:09, which keeps every log header exact.
struct RecordingHost : gpib::LoadTestHost
{
    // insertLogEntryAtTop prepends, so index 0 is always the newest entry and a later load's
    // header comes before an earlier one's.
    QStringList log; // top first
    QStringList reports;
    QStringList badNumbers;
    // Counts showNoInterface calls; a load with nothing selected should raise it exactly once.
    int noInterface = 0;
    // Only showGpibReport appends here, with the board's call count at that moment, so a test can
    // see where a report fell among the driver calls.
    QStringList events; // messages and driver calls in the order they happened
    // showGpibReport dereferences this, so init sets it before every test function.
    SimulatedBoard *board = nullptr;

    void showNoInterface() override { ++noInterface; }
    void insertLogEntryAtTop(const QString &e) override { log.prepend(e); }
    QString timeOfDay() override { return QStringLiteral("14:05:09"); }
    void showBadNumber(const QString &box, const QString &text) override
    {
        // Entries read box=text, for example "txtBI2=70000" for interface 2's board box.
        badNumbers.append(box + '=' + text);
    }
    void showGpibReport(const QString &text) override
    {
        reports.append(text);
        events.append(QStringLiteral("report after %1 calls").arg(board->calls().size()));
    }
    // Driver problems go into the same reports list but add no event, so events holds only GPIB
    // reports.
    void showDriverProblem(const QString &text) override { reports.append(text); }
};

// Marks and fills only interface `selected`, with cardState 1 (send) and the two command lines "A"
// and "B". For example, request(1, "3", "7") logs as "Interface 2" and sends to board 3, address
// 7.
gpib::LoadRequest request(int selected, const QString &board = "0", const QString &address = "5")
{
    gpib::LoadRequest r;
    r.selected[size_t(selected)] = true;
    r.boardText[size_t(selected)] = board;
    r.addressText[size_t(selected)] = address;
    r.cardState = 1;
    r.testId = QStringLiteral("T7");
    r.command0 = QStringLiteral("A");
    r.command1 = QStringLiteral("B");
    return r;
}

} // namespace

// One SimulatedBoard serves every board number, because the binding's factory ignores its
// argument.
class LoadTestTest : public QObject
{
    Q_OBJECT

    SimulatedBoard board;
    // The lambda reads `board` through this at each call, so init's reassignment of board is what
    // the binding reaches.
    gpib::GpibBinding binding{[this](int) { return gpib::BoardDriver{&board}; }};
    RecordingHost host;

private slots:
    // Runs before each test function, so call lists, host records and the registration count all
    // start empty.
    void init()
    {
        board = SimulatedBoard();
        host = RecordingHost();
        // Assigning a fresh RecordingHost nulls its board pointer, so it is set again here.
        host.board = &board;
        // Without this, StatusVarsRegistered would carry over and the checks for 0 and 1 would
        // depend on test order.
        binding.resetRegistration();
    }

    void leadingNumber_data();
    void leadingNumber();
    void rounding_data();
    void rounding();
    void logsThreeEntriesAndSendsBothLines();
    void noInterfaceSelectedDoesNothing();
    void cardFlagOffOnlyLogs();
    void greyedCardCountsAsInstalled();
    void failuresAreReportedAndTheLoadGoesOn();
    void noListenerGivesEnolReport();
    void numbersReadOnlyWhenSending_data();
    void numbersReadOnlyWhenSending();
    void emptyCommandLineIsSentWithCountZero();
    void bytesAreWindows1252WithQuestionMarks();
    void bindingNarrowsStatusAndRegistersOnce();
    void noDriverGivesEneb();
    void addressOutsideTheBusRefusedBeforeAnyDriver_data();
    void addressOutsideTheBusRefusedBeforeAnyDriver();
    void driverReasonLoggedOncePerLoad();
    void timeOfDayHasNoZone();
};

// Expected behaviour: leading blanks are skipped and the longest number at the start is read,
// including its sign, fraction and exponent. Trailing text is ignored, and no number at all gives
// 0.
void LoadTestTest::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("digit") << "7" << 7.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("letter") << "x" << 0.0;
    QTest::newRow("blanks then number then text") << "  12abc" << 12.0;
    QTest::newRow("sign and fraction") << "-2.5" << -2.5;
    QTest::newRow("exponent") << "1e2" << 100.0;
}

void LoadTestTest::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(gpib::leadingNumber(text), value);
}

// toInt16 rounds half to even and returns nothing when the rounded value falls outside int16. For
// example, 32767.6 rounds to 32768, one past the largest value.
void LoadTestTest::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected"); // -99999: does not fit
    QTest::newRow("2.5 to even 2") << 2.5 << 2;
    QTest::newRow("3.5 to even 4") << 3.5 << 4;
    QTest::newRow("-0.5 to 0") << -0.5 << 0;
    QTest::newRow("32767 fits") << 32767.0 << 32767;
    QTest::newRow("32767.6 does not") << 32767.6 << -99999;
    QTest::newRow("-32768 fits") << -32768.0 << -32768;
    QTest::newRow("99999 does not") << 99999.0 << -99999;
}

void LoadTestTest::rounding()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    // Optional result: empty means the value does not fit.
    const auto result = gpib::toInt16(value);
    if (expected == -99999)
        QVERIFY(!result.has_value());
    else
        QCOMPARE(int(*result), expected);
}

// A full load makes one SendIFC on board 3, then one Send per command line to address 7 with
// eotMode 1. The log holds the header and then each line indented by nine spaces.
void LoadTestTest::logsThreeEntriesAndSendsBothLines()
{
    gpib::LoadTest(request(1, "3", "7"), binding, host);
    QCOMPARE(host.log, QStringList({"Input: Interface 2 T7 14:05:09", "         A", "         B"}));
    QCOMPARE(board.calls().size(), 3);
    QCOMPARE(board.calls()[0].kind, Kind::SendIFC);
    QCOMPARE(board.calls()[0].board, 3);
    for (int i : {1, 2}) {
        QCOMPARE(board.calls()[i].kind, Kind::Send);
        QCOMPARE(board.calls()[i].board, 3);
        QCOMPARE(board.calls()[i].address, 7);
        QCOMPARE(board.calls()[i].eotMode, 1);
    }
    QCOMPARE(board.calls()[1].data, QByteArray("A"));
    QCOMPARE(board.calls()[2].data, QByteArray("B"));
    QVERIFY(host.reports.isEmpty());

    // A second load stands above the first.
    gpib::LoadTest(request(0), binding, host);
    // Two loads give three entries each. The second load's header sits at index 0, the first one's
    // at 3.
    QCOMPARE(host.log.size(), 6);
    QVERIFY(host.log[0].startsWith("Input: Interface 1 T7 "));
    QVERIFY(host.log[3].startsWith("Input: Interface 2 T7 "));
}

// Nothing selected: only the notice, with no log entries and no driver calls.
void LoadTestTest::noInterfaceSelectedDoesNothing()
{
    gpib::LoadRequest r = request(0);
    r.selected = {false, false, false};
    gpib::LoadTest(r, binding, host);
    QCOMPARE(host.noInterface, 1);
    QVERIFY(host.log.isEmpty());
    QVERIFY(board.calls().isEmpty());
}

// Card off: the load is still logged, but no driver call is made, so the status variables are
// never registered.
void LoadTestTest::cardFlagOffOnlyLogs()
{
    gpib::LoadRequest r = request(2);
    r.cardState = 0;
    gpib::LoadTest(r, binding, host);
    QCOMPARE(host.log.size(), 3);
    QVERIFY(board.calls().isEmpty());
    QVERIFY(host.reports.isEmpty());
    QCOMPARE(binding.StatusVarsRegistered, 0);
}

// cardState 2 sends just like 1.
void LoadTestTest::greyedCardCountsAsInstalled()
{
    gpib::LoadRequest r = request(0);
    r.cardState = 2;
    gpib::LoadTest(r, binding, host);
    QCOMPARE(board.calls().size(), 3);
}

void LoadTestTest::failuresAreReportedAndTheLoadGoesOn()
{
    board.failNext(Kind::SendIFC, gpib::CallStatus::failure(gpib::ECIC));
    // ibcnt 70000 is 0x11170; the report shows 0x1170, its low 16 bits. ERR|TIMO appears as
    // &HC000.
    board.failNext(Kind::Send, gpib::CallStatus{gpib::ERR | gpib::TIMO, gpib::EABO, 70000});
    gpib::LoadTest(request(0), binding, host);

    // SendIFC's report, then both sends, the first with its own report; each report is
    // followed by ibonl(0, 0).
    QCOMPARE(host.reports.size(), 2);
    QVERIFY(host.reports[0].startsWith("Error SendIFC.\r\nibsta = &H8000 < ERR>\r\n"
                                       "iberr = ECIC <Not CIC>"));
    QCOMPARE(host.reports[1],
             QStringLiteral("Error Sending Command Line.\r\nibsta = &HC000 < ERR "
                            "TIMO>\r\niberr = EABO <Op. aborted>\r\nibcnt = 0x1170"));
    // "after 1 calls" means only SendIFC had run; "after 3 calls" means SendIFC, Ibonl, Send. So
    // each report comes before its Ibonl.
    QCOMPARE(host.events, QStringList({"report after 1 calls", "report after 3 calls"}));
    QList<Kind> kinds;
    for (const auto &c : board.calls())
        kinds.append(c.kind);
    QCOMPARE(kinds, QList<Kind>({Kind::SendIFC, Kind::Ibonl, Kind::Send, Kind::Ibonl, Kind::Send}));
    // The Ibonl after a failure carries board 0 and value 0.
    QCOMPARE(board.calls()[1].board, 0);
    QCOMPARE(board.calls()[1].value, 0);
    // The second Send still goes out with "B" after the first one failed.
    QCOMPARE(board.calls()[4].data, QByteArray("B"));
}

// Only addresses 1 and 2 listen, so both Sends to 9 fail with ENOL; SendIFC needs no listener,
// which leaves two reports.
void LoadTestTest::noListenerGivesEnolReport()
{
    board.setListeners(QSet<int>{1, 2});
    gpib::LoadTest(request(0, "0", "9"), binding, host);
    QCOMPARE(host.reports.size(), 2);
    for (const QString &report : host.reports)
        QVERIFY2(report.contains("iberr = ENOL <No Listener>"), qPrintable(report));
}

// Board and address texts are parsed only when the card will send. With cardState 0, even 70000 or
// -40000 is never reported, while states 1 and 2 report it under the box name.
void LoadTestTest::numbersReadOnlyWhenSending_data()
{
    QTest::addColumn<int>("cardState");
    QTest::addColumn<QString>("boardText");
    QTest::addColumn<QString>("addressText");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("card off, board 70000") << 0 << "70000"
                                           << "1" << QStringList();
    QTest::newRow("card off, address 70000") << 0 << "0"
                                             << "70000" << QStringList();
    QTest::newRow("card off, both -40000") << 0 << "-40000"
                                           << "-40000" << QStringList();
    QTest::newRow("card on, board 70000") << 1 << "70000"
                                          << "1" << QStringList{"txtBI2=70000"};
    QTest::newRow("card greyed, address 70000") << 2 << "0"
                                                << "70000" << QStringList{"txtPA2=70000"};
}

void LoadTestTest::numbersReadOnlyWhenSending()
{
    QFETCH(int, cardState);
    QFETCH(QString, boardText);
    QFETCH(QString, addressText);
    QFETCH(QStringList, reported);
    gpib::LoadRequest r = request(1, boardText, addressText);
    r.cardState = cardState;
    // In every row, no driver call follows: either the card is off or a number was refused.
    gpib::LoadTest(r, binding, host);
    QCOMPARE(host.badNumbers, reported);
    QCOMPARE(host.log, QStringList({"Input: Interface 2 T7 14:05:09", "         A", "         B"}));
    QVERIFY(board.calls().isEmpty());
    QVERIFY(host.reports.isEmpty());
}

// An empty command still produces a log line of nine spaces and a Send with empty data. An empty
// testId leaves two spaces in the header.
void LoadTestTest::emptyCommandLineIsSentWithCountZero()
{
    gpib::LoadRequest r = request(0);
    r.command0.clear();
    r.testId.clear();
    gpib::LoadTest(r, binding, host);
    QCOMPARE(host.log[0], QStringLiteral("Input: Interface 1  14:05:09"));
    QCOMPARE(host.log[1], QStringLiteral("         "));
    QCOMPARE(board.calls()[1].data, QByteArray());
    QVERIFY(host.reports.isEmpty());
}

void LoadTestTest::bytesAreWindows1252WithQuestionMarks()
{
    gpib::LoadRequest r = request(0);
    // The code page every station file is read in: the euro sign, the dash and curly quotes
    // have bytes there; a Greek capital and a character beyond 16 bits have none.
    r.command0 = QStringLiteral("VOLT 5\u00B5V \u20AC \u2013 \u201Cx\u201D \u0394 \U0001F600.");
    gpib::LoadTest(r, binding, host);
    // In Windows-1252: µ stays B5, € is 80, the en dash is 96, the curly quotes are 93 and 94. Δ
    // and the emoji each become a single '?', even though the emoji is two UTF-16 units.
    QCOMPARE(board.calls()[1].data, QByteArray("VOLT 5\xB5V \x80 \x96 \x93x\x94 ? ?."));
}

// The binding keeps 16-bit status. ERR|CMPL reads back as 0x8100, ENOL as 2, and ibcnt 0x12345 as
// 0x2345. The registration happens on the first call only.
void LoadTestTest::bindingNarrowsStatusAndRegistersOnce()
{
    QCOMPARE(binding.StatusVarsRegistered, 0);
    board.failNext(Kind::Send, gpib::CallStatus{gpib::ERR | gpib::CMPL, gpib::ENOL, 0x12345});
    binding.Send(0, 1, "x", 1, 1);
    QCOMPARE(binding.StatusVarsRegistered, 1);
    // 0x8100 is negative as int16_t, so both sides are compared signed.
    QCOMPARE(int(binding.ibsta()), int(int16_t(0x8100)));
    QVERIFY(binding.failed());
    QCOMPARE(int(binding.iberr()), 2);
    QCOMPARE(int(binding.ibcnt()), 0x2345);
    binding.SendIFC(0);
    // A later successful call clears the failed state.
    QVERIFY(!binding.failed());
}

// A factory that returns an empty BoardDriver makes every call fail with ENEB.
void LoadTestTest::noDriverGivesEneb()
{
    gpib::GpibBinding none([](int) { return gpib::BoardDriver{}; });
    none.SendIFC(4);
    QVERIFY(none.failed());
    QCOMPARE(int(none.iberr()), int(gpib::ENEB));
}

// Addresses 0 to 30 reach the driver. 31 (unlisten), -1 and 32767 are refused before it.
void LoadTestTest::addressOutsideTheBusRefusedBeforeAnyDriver_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("reachesTheDriver");
    QTest::newRow("0") << 0 << true;
    QTest::newRow("30") << 30 << true;
    QTest::newRow("31, unlisten") << 31 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("32767") << 32767 << false;
}

// Whatever the driver, an address no device can have is EARG and nothing reaches the bus.
void LoadTestTest::addressOutsideTheBusRefusedBeforeAnyDriver()
{
    QFETCH(int, address);
    QFETCH(bool, reachesTheDriver);
    binding.Send(0, address, "X", 1, gpib::ProgramEotNewlineWithEoi);
    QCOMPARE(binding.failed(), !reachesTheDriver);
    QCOMPARE(int(binding.iberr()), reachesTheDriver ? 0 : int(gpib::EARG));
    QCOMPARE(board.calls().size(), reachesTheDriver ? 1 : 0);
    // The registration is counted even when the address is refused.
    QCOMPARE(binding.StatusVarsRegistered, 1); // the registration came first, as with a library
}

// The reason a driver gives reaches the log under korvane.gpib, once per load like the
// message the operator sees, and the next load says it again.
void LoadTestTest::driverReasonLoggedOncePerLoad()
{
    // This driver fails every call with ENEB and gives this reason.
    gpib::FailingDriver unusable(gpib::ENEB, QStringLiteral("the library libgpib.so.0 is missing"));
    gpib::GpibBinding failing([&](int) { return gpib::BoardDriver{&unusable}; });
    // Collects warnings during this test, read back per logging category through under().
    const testing::LoggedWarnings logged;
    const QString line = QStringLiteral("unusable: the library libgpib.so.0 is missing: GPIB "
                                        "board 2 cannot be used: the library libgpib.so.0 is "
                                        "missing");
    QStringList told;
    // Each pass is one load: it sets the sink again and makes two failing calls. The test expects
    // one log line and one message per pass, so two of each overall.
    for (int load = 0; load < 2; ++load) {
        failing.setProblemSink([&](const QString &text) { told << text; });
        failing.SendIFC(2);
        failing.Send(2, 5, "X", 1, gpib::ProgramEotNewlineWithEoi);
    }
    QCOMPARE(logged.under("korvane.gpib"), QStringList({line, line}));
    QCOMPARE(told.size(), 2);
}

// The text follows the locale's time format without a zone: 12-hour with PM for the US, 24-hour
// for German and for the C locale.
void LoadTestTest::timeOfDayHasNoZone()
{
    const QTime t(14, 5, 9);
    const QString us = gpib::timeOfDayText(t, QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY2(us.contains("05:09") && us.contains("PM"), qPrintable(us));
    const QString de = gpib::timeOfDayText(t, QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(de, QStringLiteral("14:05:09"));
    QCOMPARE(gpib::timeOfDayText(t, QLocale::c()), QStringLiteral("14:05:09"));
}

// Runs the tests without a window.
QTEST_GUILESS_MAIN(LoadTestTest)
#include "test_load_test.moc"
