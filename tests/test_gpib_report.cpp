/*
 * Checks the text lines that describe a GPIB call's status word, error code and byte count, first
 * each on its own and then joined into one report. Each piece is expected to start with CR LF, so
 * pieces can be appended one after another; the whole report is a heading followed by those
 * pieces. A piece with nothing to say is an empty string, which drops both its text and its line
 * break.
 */
#include "gpib/GpibErrorReport.h"

#include <QTest>

class GpibReportTest : public QObject
{
    Q_OBJECT

private slots:
    void statusLine_data();
    void statusLine();
    void errorLine_data();
    void errorLine();
    void countLine_data();
    void countLine();
    void wholeReport();
};

void GpibReportTest::statusLine_data()
{
    QTest::addColumn<int>("ibsta");
    QTest::addColumn<QString>("line");
    QTest::newRow("ERR only") << 0x8000 << "ibsta = &H8000 < ERR>";
    QTest::newRow("ERR and CMPL") << 0x8100 << "ibsta = &H8100 < ERR CMPL>";
    // 0xF9FF sets every bit except 0x400 and 0x200; the names follow the table's order, which runs
    // from the top bit down.
    QTest::newRow("every named bit in table order")
        << 0xF9FF
        << "ibsta = &HF9FF < ERR TIMO END SRQI RQS CMPL LOK REM CIC ATN TACS LACS DTAS DCAS>";
    // 0x8600 is 0x8000 plus 0x400 and 0x200: the text names only ERR, so those two bits have no
    // name, yet the hex number still shows them.
    QTest::newRow("&H400 and &H200 only in the number") << 0x8600 << "ibsta = &H8600 < ERR>";
    QTest::newRow("no bit") << 0 << "ibsta = &H0 <>";
    QTest::newRow("low bits, no leading zeros") << 0x0124 << "ibsta = &H124 < CMPL CIC LACS>";
}

void GpibReportTest::statusLine()
{
    QFETCH(int, ibsta);
    QFETCH(QString, line);
    // The column is cast to int16_t, so 0x8000 and 0xF9FF arrive negative; the expected &H8000
    // shows that the text is built from the bit pattern, not the signed value.
    QCOMPARE(gpib::IbstaText(static_cast<int16_t>(ibsta)), QStringLiteral("\r\n") + line);
}

void GpibReportTest::errorLine_data()
{
    QTest::addColumn<int>("ibsta");
    QTest::addColumn<int>("iberr");
    QTest::addColumn<QString>("line"); // without the leading CR LF; empty: no line at all
    QTest::newRow("EDVR 0") << 0x8000 << 0 << "iberr = EDVR <DOS Error>";
    QTest::newRow("ENOL 2") << 0x8000 << 2 << "iberr = ENOL <No Listener>";
    QTest::newRow("ENEB 7") << 0x8000 << 7 << "iberr = ENEB <No GPIB board>";
    QTest::newRow("EBUS 14") << 0x8000 << 14 << "iberr = EBUS <Command error>";
    QTest::newRow("ETAB 20") << 0x8000 << 20 << "iberr = ETAB <Table overflow>";
    QTest::newRow("8 has no text") << 0x8000 << 8 << "";
    QTest::newRow("13 has no text") << 0x8000 << 13 << "";
    QTest::newRow("21 has no text") << 0x8000 << 21 << "";
    QTest::newRow("negative has no text") << 0x8000 << -3 << "";
    // With ERR (0x8000) clear no name is looked up: a non-negative code gets a blank where a minus
    // would stand, as the -5 row shows.
    QTest::newRow("ERR clear, 0 with a blank") << 0x0100 << 0 << "iberr =  0";
    QTest::newRow("ERR clear, positive with a blank") << 0x0100 << 14 << "iberr =  14";
    QTest::newRow("ERR clear, negative with its sign") << 0 << -5 << "iberr = -5";
}

void GpibReportTest::errorLine()
{
    QFETCH(int, ibsta);
    QFETCH(int, iberr);
    QFETCH(QString, line);
    // An empty row means the function returns an empty string, not a lone CR LF.
    const QString expected = line.isEmpty() ? QString() : QStringLiteral("\r\n") + line;
    QCOMPARE(gpib::IberrText(static_cast<int16_t>(ibsta), static_cast<int16_t>(iberr)), expected);
}

void GpibReportTest::countLine_data()
{
    QTest::addColumn<int>("ibcnt");
    QTest::addColumn<QString>("line");
    QTest::newRow("0") << 0 << "ibcnt = 0x0";
    QTest::newRow("255") << 255 << "ibcnt = 0xFF";
    // The count is shown as its unsigned sixteen-bit pattern: -1 gives 0xFFFF and -32768 gives
    // 0x8000, in upper-case hex after 0x, unlike the &H of the status line.
    QTest::newRow("-1 as sixteen bits") << -1 << "ibcnt = 0xFFFF";
    QTest::newRow("top bit set") << -32768 << "ibcnt = 0x8000";
}

void GpibReportTest::countLine()
{
    QFETCH(int, ibcnt);
    QFETCH(QString, line);
    QCOMPARE(gpib::IbcntText(static_cast<int16_t>(ibcnt)), QStringLiteral("\r\n") + line);
}

void GpibReportTest::wholeReport()
{
    QCOMPARE(gpib::gpibReportText(QStringLiteral("Error Sending Command Line."),
                                  static_cast<int16_t>(0x8000), 2, 0),
             QStringLiteral("Error Sending Command Line.\r\nibsta = &H8000 < ERR>\r\n"
                            "iberr = ENOL <No Listener>\r\nibcnt = 0x0"));
    // A code without a text leaves its line out: three lines.
    const QString threeLines =
        gpib::gpibReportText(QStringLiteral("Error SendIFC."), static_cast<int16_t>(0x8000), 8, 3);
    // Code 8 has no text, so the error line and its CR LF both drop, and the split gives three
    // lines with no empty entry.
    QCOMPARE(threeLines.split(QStringLiteral("\r\n")),
             QStringList({"Error SendIFC.", "ibsta = &H8000 < ERR>", "ibcnt = 0x3"}));
}

// No application object is created; the text functions need no widgets or event loop.
QTEST_APPLESS_MAIN(GpibReportTest)
#include "test_gpib_report.moc"
