// The main window as a user sees it: layout, start state, the interface selector, Load Test
// through the real controls, and when the activation sequence runs.
#include "TestSupport.h"
#include "gpib/GpibStatus.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

using testing::MainWindowFixture;
using Kind = gpib::SimulatedBoard::Kind;

// Each private slot is a Qt Test function, run in declaration order; a slot ending in _data fills
// the rows that the slot of the same name without the suffix then runs once each.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void windowItself();
    void captionsAndTooltips();
    void helpLabelReadable();
    void tabOrderSkipsHiddenAndDisabled_data();
    void tabOrderSkipsHiddenAndDisabled();
    void logStartsEmpty();
    void selectorKeepsAtMostOne();
    void loadThroughTheWindow();
    void loadWithNoInterface();
    void badNumberNamesTheBoxAsReadersDo_data();
    void badNumberNamesTheBoxAsReadersDo();
    void failingSendIfcThenBothSends();
    void failingFirstSendThenSecond();
    void typedLimitsSparesProgramText();
    void activationRunsOnlyWhenComingFromAProgramWindow();
    void activationWaitsForLoadTest();
    void clickDuringLoadTestRunsAfterIt();
};

// Rows hold each control's object name and its rectangle in twips; geometry() divides every field
// by 15 (twips per pixel at 96 DPI), so ReadingsList {240, 240, 5775, 1200} must sit at (16, 16)
// sized 385 by 80. txtPassword and txtPasswordEntry share one rectangle.
void MainWindowTest::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    const QList<QPair<const char *, QRect>> table{
        {"ReadingsList", {240, 240, 5775, 1200}},
        {"Readings", {240, 0, 5775, 255}},
        {"ChkInt1", {1920, 1800, 255, 255}},
        {"ChkInt2", {3000, 1800, 255, 255}},
        {"ChkInt3", {4080, 1800, 255, 255}},
        {"Label1", {1560, 1560, 1095, 255}},
        {"Label4", {240, 2160, 1575, 255}},
        {"Label5", {240, 2520, 1455, 495}},
        {"txtBI1", {1920, 2160, 255, 285}},
        {"txtBI3", {4080, 2160, 255, 285}},
        {"txtPA2", {3000, 2520, 255, 285}},
        {"txtCommand(0)", {1560, 3360, 7455, 285}},
        {"Label6", {120, 3360, 1455, 255}},
        {"cmdLoadTest", {4800, 1560, 1215, 375}},
        {"cmdAddFind", {6480, 2400, 1095, 375}},
        {"cmdDelete", {7800, 2400, 1095, 375}},
        {"lstTestIDs", {6240, 240, 2775, 2010}},
        {"Label7", {6240, 0, 975, 255}},
        {"txtTestId", {1560, 3000, 4455, 285}},
        {"Label8", {240, 3000, 1335, 255}},
        {"cmdOperatorProgrammer", {240, 1560, 1215, 375}},
        {"cmdChangePassword", {6720, 2880, 1935, 375}},
        {"txtPassword", {4800, 2520, 1215, 285}},
        {"txtPasswordEntry", {4800, 2520, 1215, 285}},
        {"Label9", {4680, 2040, 1455, 495}},
        {"Label10", {240, 4200, 1335, 375}},
        {"txtTestInstructions", {1560, 4080, 7455, 735}},
        {"cmdEnterPassword", {960, 5520, 2415, 255}},
        {"txtCommand(1)", {1560, 3720, 7455, 285}},
        {"Label11", {120, 3720, 1455, 255}},
        {"chkCardInstalled", {240, 0, 1695, 255}},
        {"Help", {120, 4680, 495, 255}},
    };
    // The object name is also the row label, so a failing row names its control.
    for (const auto &[name, rect] : table)
        QTest::newRow(name) << QString::fromLatin1(name) << rect;
}

void MainWindowTest::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    MainWindowFixture f;
    // findChild searches all descendants, so the control may sit inside any container; a null
    // result fails the row with the name as its message.
    auto *w = f.window->findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    // All four fields are scaled the same way, e.g. cmdLoadTest {4800, 1560, 1215, 375} becomes
    // (320, 104, 81, 25).
    QCOMPARE(w->geometry(),
             QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
}

void MainWindowTest::windowItself()
{
    MainWindowFixture f;
    f.show();
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Korvane Test"));
    // 615 by 330 pixels; the window cannot be resized, because its minimum and maximum size are
    // equal.
    QCOMPARE(f.window->size(), QSize(615, 330));
    QCOMPARE(f.window->minimumSize(), f.window->maximumSize());
    QVERIFY(!(f.window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f.window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.window->font().bold());
    QCOMPARE(f.window->font().pointSizeF(), 8.25);
    QVERIFY(!f.window->windowIcon().isNull());
    // Below the client area: never seen.
    QVERIFY(f.control("cmdEnterPassword")->geometry().top() >= f.window->height());
}

void MainWindowTest::captionsAndTooltips()
{
    MainWindowFixture f;
    // Each row is object name, button caption and tooltip; an empty tooltip means the button must
    // have none.
    const QList<std::tuple<const char *, QString, QString>> table{
        {"cmdLoadTest", "Load Test", "Load Command Line data via selected interface"},
        {"cmdAddFind", "Add/Find", "Add new test record or find an existing one"},
        {"cmdDelete", "Delete", "Delete Existing Record"},
        {"cmdOperatorProgrammer", "Programmer", "Select Programmer or User Mode"},
        {"cmdChangePassword", "Change Password", "Change Programmer Password"},
        {"cmdEnterPassword", "Enter Password", ""},
    };
    for (const auto &[name, caption, tip] : table) {
        auto *button = f.control<QPushButton>(name);
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->toolTip(), tip);
    }
    QCOMPARE(f.control<QCheckBox>("chkCardInstalled")->text(), QStringLiteral("Card Installed"));
    QCOMPARE(f.control<QLabel>("Label9")->text(), QStringLiteral("Please Enter Password"));
    QCOMPARE(f.control<QLabel>("Label5")->text(), QStringLiteral("Primary Address of Device"));
    // txtPA3 has no label of its own, so its tooltip carries the same words as Label5.
    QCOMPARE(f.control("txtPA3")->toolTip(), QStringLiteral("Primary Address of Device"));
    QCOMPARE(f.control("lstTestIDs")->toolTip(), QStringLiteral("Existing Tests Id's to select"));
    QCOMPARE(f.control("ReadingsList")->toolTip(),
             QStringLiteral("Displays Command lines as loaded"));
    QCOMPARE(f.control("txtCommand(1)")->accessibleName(), QStringLiteral("Command Line 2"));
    // Only presence is required here, because its exact wording is not fixed by this test.
    QVERIFY(!f.control("txtBI2")->accessibleName().isEmpty());
}

namespace {

// Relative luminance of an sRGB colour: each 8-bit channel is linearised (a straight line below
// 0.04045, a 2.4 power curve above it) and then weighted, with green counting most. White gives
// 1.0 and black 0.0.
double luminance(QRgb rgb)
{
    const auto linear = [](int v8) {
        const double v = v8 / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

// Ratio of the lighter luminance plus 0.05 to the darker plus 0.05, so argument order does not
// matter; it runs from 1 (equal colours) to 21 (white on black: 1.05 / 0.05).
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The white "Help" caption as drawn on screen reads against its background at 4.5:1 or more.
void MainWindowTest::helpLabelReadable()
{
    MainWindowFixture f;
    f.show();
    auto *help = f.control<QLabel>("Help");
    // grab() renders the label as it is drawn, so the colours checked are the ones a user sees,
    // not palette settings.
    const QImage shot = help->grab().toImage();
    const QRgb background = shot.pixel(0, 0);
    // The top-left pixel is taken as the background; the bottom-right must match it, or a gradient
    // or border would make that choice unsound.
    QCOMPARE(shot.pixel(shot.width() - 1, shot.height() - 1), background);
    // The lightest pixel drawn inside is the caption, white.
    QRgb lightest = background;
    // Every pixel is scanned, keeping the first one with the highest luminance; anti-aliased edges
    // are darker than the glyph cores, so the winner is the caption colour.
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (luminance(shot.pixel(x, y)) > luminance(lightest))
                lightest = shot.pixel(x, y);
        }
    }
    QCOMPARE(QColor(lightest), QColor(Qt::white));
    // On failure the message names the background in hex and the ratio to two decimals.
    QVERIFY2(contrast(lightest, background) >= 4.5,
             qPrintable(QStringLiteral("white on %1: %2:1")
                            .arg(QColor(background).name())
                            .arg(contrast(lightest, background), 0, 'f', 2)));
}

void MainWindowTest::tabOrderSkipsHiddenAndDisabled_data()
{
    // Each row gives the test library the window starts with and the controls the tab chain must
    // leave out.
    QTest::addColumn<QList<records::TestRecord>>("tests");
    QTest::addColumn<QStringList>("skipped");
    QTest::newRow("a test on show")
        << QList<records::TestRecord>{{"T1", "A", "B", ""}} << QStringList{};
    // With no test on show the record boxes are disabled: nothing typed there could be stored.
    QTest::newRow("empty library")
        << QList<records::TestRecord>{}
        << QStringList{"txtCommand(0)", "txtTestInstructions", "txtCommand(1)"};
}

void MainWindowTest::tabOrderSkipsHiddenAndDisabled()
{
    QFETCH(QList<records::TestRecord>, tests);
    QFETCH(QStringList, skipped);
    // The eight settings lines are, in order, the board index for interfaces 1 to 3, the primary
    // address for interfaces 1 to 3, the password and the card flag, as the other tests here show.
    MainWindowFixture f(tests, {"0", "0", "0", "1", "2", "3", "863", " 0 "}); // stays Programmer
    f.show();
    f.control("ReadingsList")->setFocus();
    QStringList visited;
    // Twenty presses, one per entry in the full expected chain; the name is recorded before each
    // press, so visited starts with ReadingsList.
    for (int i = 0; i < 20; ++i) {
        visited.append(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QStringList expected{"ReadingsList",
                         "ChkInt1",
                         "ChkInt2",
                         "ChkInt3",
                         "txtBI1",
                         "txtBI2",
                         "txtBI3",
                         "txtPA1",
                         "txtPA2",
                         "txtPA3",
                         "txtCommand(0)",
                         "cmdLoadTest",
                         "cmdAddFind",
                         "cmdDelete",
                         "lstTestIDs",
                         "cmdOperatorProgrammer",
                         "cmdChangePassword",
                         "txtTestInstructions",
                         "cmdEnterPassword",
                         "txtCommand(1)"};
    for (const QString &name : skipped)
        expected.removeOne(name);
    // With three controls skipped only the first 17 visited names are compared; the extra presses
    // wrap round the chain and are ignored.
    QCOMPARE(visited.first(expected.size()), expected);
}

void MainWindowTest::logStartsEmpty()
{
    MainWindowFixture f;
    f.show();
    // actionsLog() is the readings list the load report is written to.
    QCOMPARE(f.window->actionsLog()->count(), 0);
}

void MainWindowTest::selectorKeepsAtMostOne()
{
    MainWindowFixture f;
    f.show();
    auto *one = f.control<QCheckBox>("ChkInt1");
    auto *three = f.control<QCheckBox>("ChkInt3");
    // Interface 1 is selected when the window opens.
    QVERIFY(one->isChecked());
    // Selecting another interface clears the previous one, so at most one is ever checked.
    QTest::mouseClick(three, Qt::LeftButton);
    QVERIFY(three->isChecked());
    QVERIFY(!one->isChecked());
    QVERIFY(!f.control<QCheckBox>("ChkInt2")->isChecked());
    // The space bar toggles too; unchecking leaves none selected.
    three->setFocus();
    QTest::keyClick(three, Qt::Key_Space);
    // Unchecking the current choice is allowed, which radio-style exclusivity would refuse; Load
    // Test then reports that no interface is set.
    QVERIFY(!three->isChecked());
    QVERIFY(!one->isChecked());
}

void MainWindowTest::loadThroughTheWindow()
{
    // Interface 2 is set to board index 4 (second line) and primary address 9 (fifth line), so the
    // calls must carry those numbers.
    MainWindowFixture f({{"T7", "*IDN?", "MEAS:VOLT?", ""}},
                        {"0", "4", "0", "1", "9", "3", "secret", " 1 "});
    f.show();
    QTest::mouseClick(f.control("ChkInt2"), Qt::LeftButton);
    f.clickButton("cmdLoadTest");
    // One header line with the interface number, test ID and time, then each command line indented
    // by nine spaces.
    QCOMPARE(f.logEntries(), QStringList({"Input: Interface 2 T7 14:05:09", "         *IDN?",
                                          "         MEAS:VOLT?"}));
    QCOMPARE(f.board.calls().size(), 3);
    // SendIFC goes to the board first; each command line is then sent on its own, in record order.
    QCOMPARE(f.board.calls()[0].kind, Kind::SendIFC);
    QCOMPARE(f.board.calls()[0].board, 4);
    QCOMPARE(f.board.calls()[1].address, 9);
    QCOMPARE(f.board.calls()[1].data, QByteArray("*IDN?"));
    QCOMPARE(f.board.calls()[2].data, QByteArray("MEAS:VOLT?"));
    QVERIFY(f.prompter.shown.isEmpty());
}

void MainWindowTest::loadWithNoInterface()
{
    MainWindowFixture f({{"T1", "A", "B", ""}});
    f.show();
    // After this click no interface is selected.
    QTest::mouseClick(f.control("ChkInt1"), Qt::LeftButton); // unchecks the only one
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].text, QStringLiteral("Error No Interface set."));
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("Error"));
    QCOMPARE(f.prompter.shown[0].icon, ui::MsgIcon::Exclamation);
    // The check happens before anything is logged or any driver call is made.
    QVERIFY(f.logEntries().isEmpty());
    QVERIFY(f.board.calls().isEmpty());
}

void MainWindowTest::badNumberNamesTheBoxAsReadersDo_data()
{
    // Each row gives the settings, the interface whose bad value is used, and the exact message
    // expected.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("message");
    // 99999 is the second line, the board index of interface 2, and lies above 32767, the top of a
    // signed 16-bit range.
    QTest::newRow("board index 2")
        << QStringList{"0", "99999", "0", "1", "2", "3", "863", " 1 "} << "ChkInt2"
        << "Board Index, Interface 2 holds \"99999\", which is not a number from -32768 to "
           "32767.\nNothing was sent; correct the value in the settings file CommandsParams.ini.";
    // "1e9" sits on the sixth line, the address of interface 3, and is not an integer.
    QTest::newRow("primary address 3")
        << QStringList{"0", "0", "0", "1", "2", "1e9", "863", " 1 "} << "ChkInt3"
        << "Primary Address of Device, Interface 3 holds \"1e9\", which is not a number from "
           "-32768 to 32767.\nNothing was sent; correct the value in the settings file "
           "CommandsParams.ini.";
}

// An operator reads the box's name as a screen reader says it, not the program's object name.
void MainWindowTest::badNumberNamesTheBoxAsReadersDo()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, selector);
    QFETCH(QString, message);
    MainWindowFixture f({{"T1", "A", "B", ""}}, settings);
    f.show();
    // control() takes a C string, hence qPrintable.
    QTest::mouseClick(f.control(qPrintable(selector)), Qt::LeftButton);
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.texts(), QStringList{message});
    // Not even SendIFC runs: the values are checked before the first driver call.
    QVERIFY(f.board.calls().isEmpty());
}

void MainWindowTest::failingSendIfcThenBothSends()
{
    MainWindowFixture f({{"T1", "A", "B", ""}});
    f.show();
    // Only the next SendIFC fails, with ENEB; its report shows ibsta as the error bit &H8000, the
    // error name and ibcnt.
    f.board.failNext(Kind::SendIFC, gpib::CallStatus::failure(gpib::ENEB));
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.texts(),
             QStringList({"Error SendIFC.\r\nibsta = &H8000 < ERR>\r\niberr = ENEB <No GPIB "
                          "board>\r\nibcnt = 0x0"}));
    // The load goes on after the failed SendIFC; both command lines are still sent.
    QCOMPARE(f.board.calls().size(), 4); // SendIFC, ibonl, Send A, Send B
    QCOMPARE(f.board.calls()[2].data, QByteArray("A"));
    QCOMPARE(f.board.calls()[3].data, QByteArray("B"));
}

void MainWindowTest::failingFirstSendThenSecond()
{
    MainWindowFixture f({{"T1", "A", "B", ""}});
    f.show();
    // Only address 2 accepts data, so every Send here ends in ENOL.
    f.board.setListeners(QSet<int>{2}); // nothing listens at address 1
    f.clickButton("cmdLoadTest");
    // One report per failed line: a failure on the first line does not stop the second.
    QCOMPARE(f.prompter.shown.size(), 2);
    for (const auto &spec : f.prompter.shown) {
        QVERIFY(spec.text.startsWith("Error Sending Command Line.\r\n"));
        QVERIFY(spec.text.contains("iberr = ENOL <No Listener>"));
    }
    // Send A, ibonl, Send B, ibonl after SendIFC.
    QCOMPARE(f.board.calls().size(), 5);
    QCOMPARE(f.board.calls()[3].kind, Kind::Send);
    QCOMPARE(f.board.calls()[3].data, QByteArray("B"));
    QCOMPARE(f.board.calls()[4].kind, Kind::Ibonl);
}

void MainWindowTest::typedLimitsSparesProgramText()
{
    // A test on show, with empty command lines: the command boxes take typing only then.
    MainWindowFixture f({{"T1", "", "", ""}}, {"12", "0", "0", "1", "2", "3", "863", " 0 "});
    f.show();
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    // The file value is shown whole even though it is longer than typing allows.
    QCOMPARE(bi1->text(), QStringLiteral("12")); // from the file: shown whole
    bi1->setFocus();
    bi1->end(false);
    QTest::keyClicks(bi1, "3");
    // The box already holds more than its one-character limit, so the typed 3 is refused.
    QCOMPARE(bi1->text(), QStringLiteral("12"));
    bi1->selectAll();
    QTest::keyClicks(bi1, "45");
    // With everything selected, typing replaces it, but only one character fits: "45" becomes "4".
    QCOMPARE(bi1->text(), QStringLiteral("4"));
    auto *command = f.control<QLineEdit>("txtCommand(0)");
    command->setFocus();
    QTest::keyClicks(command, QString(120, 'x'));
    // Command lines take at most 100 characters.
    QCOMPARE(command->text().size(), 100);

    // Pasting keeps what fits and drops the rest.
    QApplication::clipboard()->setText(QStringLiteral("987"));
    bi1->setFocus();
    bi1->selectAll();
    QTest::keyClick(bi1, Qt::Key_V, Qt::ControlModifier);
    // Pasting "987" over a full selection keeps only the first character.
    QCOMPARE(bi1->text(), QStringLiteral("9"));
    command->selectAll();
    QTest::keyClick(command, Qt::Key_Delete);
    QTest::keyClicks(command, QString(98, 'y'));
    QTest::keyClick(command, Qt::Key_V, Qt::ControlModifier);
    // 98 characters plus a 3-character paste would exceed 100, so only "98" is kept.
    QCOMPARE(command->text(), QString(98, 'y') + "98");
}

void MainWindowTest::activationRunsOnlyWhenComingFromAProgramWindow()
{
    // The settings set the password to "pw" and the card flag to " 0 "; the mode button then reads
    // Operator.
    MainWindowFixture f({{"T1", "A", "B", ""}}, {"0", "0", "0", "1", "2", "3", "pw", " 0 "});
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    auto *mode = f.control<QPushButton>("cmdOperatorProgrammer");
    QCOMPARE(mode->text(), QStringLiteral("Operator"));
    // A marker that the next activation would undo: Programmer layout by hand.
    auto countActivations = [&] {
        // Entering Programmer mode by hand changes the button caption, and any later activation
        // sets it back to Operator. A caption still reading Programmer therefore shows no
        // activation ran.
        f.window->EnterProgrammerMode();
        return mode->text();
    };

    // A message box opening and closing is no activation.
    countActivations();
    {
        // The box is owned by the main window, so closing it hands focus straight back to the
        // window.
        QMessageBox box(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok, f.window.get());
        box.show();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        box.close();
    }
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(mode->text(), QStringLiteral("Programmer"));

    // Focus leaving for a window that is none of the program's windows, as another
    // application's would be, and back: none.
    {
        // A top-level widget with no parent stands for a window outside the program; it is
        // destroyed when the block ends.
        QWidget foreign;
        foreign.show();
        foreign.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&foreign));
    }
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(mode->text(), QStringLiteral("Programmer"));

    // Another window of the program and back: the activation runs.
    testing::returnFromAnotherProgramWindow(f.window.get());
    QCOMPARE(mode->text(), QStringLiteral("Operator"));
}

// Load Test runs to its end: coming back from another program window while its report is
// on screen runs the activation after the load, not inside it.
void MainWindowTest::activationWaitsForLoadTest()
{
    // The last settings line, "1", is the card flag; interface 1 is selected and the first SendIFC
    // fails with EABO, so a report appears during the load.
    MainWindowFixture f({{"T1", "A", "B", ""}}, {"0", "0", "0", "1", "2", "3", "pw", "1"});
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    auto *mode = f.control<QPushButton>("cmdOperatorProgrammer");
    f.control<QCheckBox>("ChkInt1")->setChecked(true);
    f.board.failNext(gpib::SimulatedBoard::Kind::SendIFC, gpib::CallStatus::failure(gpib::EABO));
    QString modeDuringReport;
    // -1 tells "the callback never ran" apart from zero calls.
    qsizetype callsDuringReport = -1;
    // The callback runs while the SendIFC report is on screen, that is, inside the load.
    f.prompter.onMessage = [&](const ui::MessageSpec &spec) {
        if (!spec.text.startsWith("Error SendIFC."))
            return;
        f.window->EnterProgrammerMode(); // the marker an activation would undo
        testing::returnFromAnotherProgramWindow(f.window.get());
        modeDuringReport = mode->text();
        callsDuringReport = f.board.calls().size();
    };
    f.clickButton("cmdLoadTest");
    // While the report was up the activation had not run, so the marker survived.
    QCOMPARE(modeDuringReport, QStringLiteral("Programmer"));
    QCOMPARE(callsDuringReport, 1); // the report came after SendIFC, before either Send
    QCOMPARE(f.board.calls().size(), 4); // SendIFC, ibonl, Send, Send: the load went on
    // QTRY_COMPARE spins the event loop until the caption changes or its timeout passes, so an
    // activation queued behind the load is given time to run.
    QTRY_COMPARE(mode->text(), QStringLiteral("Operator")); // then the activation ran
}

// A second click on Load Test reaching the button while the first load is under way (as an
// accessibility client's press does, through posted events) starts no load inside it: the
// driver's calls never interleave, and the second load runs once the first has ended.
void MainWindowTest::clickDuringLoadTestRunsAfterIt()
{
    MainWindowFixture f({{"T1", "A", "B", ""}});
    f.show();
    f.control<QCheckBox>("ChkInt1")->setChecked(true);
    // Only the first load's SendIFC fails; the second load's SendIFC succeeds, so it makes no
    // ibonl call.
    f.board.failNext(gpib::SimulatedBoard::Kind::SendIFC, gpib::CallStatus::failure(gpib::EABO));
    qsizetype callsAfterNestedClick = -1;
    f.prompter.onMessage = [&](const ui::MessageSpec &spec) {
        // The check on callsAfterNestedClick lets the nested click happen once, on the first
        // report only.
        if (!spec.text.startsWith("Error SendIFC.") || callsAfterNestedClick >= 0)
            return;
        // click() is delivered while the first load is still waiting on its report.
        f.control<QPushButton>("cmdLoadTest")->click();
        callsAfterNestedClick = f.board.calls().size();
    };
    f.clickButton("cmdLoadTest");
    QCOMPARE(callsAfterNestedClick, 1); // the report came after SendIFC; nothing more ran
    // The queued second load runs only after the first returns, so the full count is waited for.
    QTRY_COMPARE(f.board.calls().size(), 7);
    using Kind = gpib::SimulatedBoard::Kind;
    QList<Kind> kinds;
    for (const auto &call : f.board.calls())
        kinds << call.kind;
    // The first load whole (its report's ibonl included), then the second.
    QCOMPARE(kinds, (QList<Kind>{Kind::SendIFC, Kind::Ibonl, Kind::Send, Kind::Send,
                                 Kind::SendIFC, Kind::Send, Kind::Send}));
    // Three lines per load (header and two command lines), for two loads.
    QCOMPARE(f.logEntries().size(), 6);
}

// QTEST_MAIN creates the application object and runs every test slot; the moc include is needed
// because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
