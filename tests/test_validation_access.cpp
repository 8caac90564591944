// Leaving the interface boxes and the card flag, and the Operator/Programmer modes, through
// the real window, with the settings file read back after each step.
#include "TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using testing::MainWindowFixture;

namespace {

// Builds the exact bytes expected in CommandsParams.ini: every line ends in CR LF, the last one
// too, so {"7", " 1 "} gives "7\r\n 1 \r\n".
QByteArray paramsFile(const QStringList &lines)
{
    return lines.join("\r\n").toLocal8Bit() + "\r\n";
}

// Eight settings lines. The tests show that the seventh is the password and the last is the card
// flag. With 863 as the password the window opens in Programmer mode, where the interface boxes
// can be edited.
const QStringList programmerParams{"0", "0", "0", "1", "2", "3", "863", " 0 "};

} // namespace

class ValidationAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void letterAndTabKeepsFocus();
    void emptyBoxStopsLoadTest();
    void digitAndTabSavesEverything();
    void cardToggleSavedBeforeLoad();
    void cardToggleNotSavedWithoutLeaving();
    void everyWayOfLeavingCardBoxSaves_data();
    void everyWayOfLeavingCardBoxSaves();
    void clickingLabelRaisesNoValidation();
    void failedSaveKeepsFileAndWindow();
    void startsInOperatorMode();
    void wrongThenRightPassword();
    void clickInEntryLogsInAndKeepsDefault();
    void changePasswordWithEnter();
    void emptyPasswordByClickInStoredBox();
    void stayInModePassword();
    void passwordsDifferingInCase();
};

// A non-digit in PA2 and Tab: one plain "Must be numeric" box titled Error with no icon, focus
// held in PA2, and the settings file byte for byte as before.
void ValidationAccessTest::letterAndTabKeepsFocus()
{
    MainWindowFixture f({}, programmerParams);
    f.show();
    const QByteArray before = f.station.readFile("CommandsParams.ini");
    auto *pa2 = f.control<QLineEdit>("txtPA2");
    pa2->setFocus();
    pa2->selectAll();
    QTest::keyClicks(pa2, "x");
    QTest::keyClick(pa2, Qt::Key_Tab);
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].text, QStringLiteral("Must be numeric"));
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("Error"));
    QCOMPARE(f.prompter.shown[0].icon, ui::MsgIcon::None);
    QCOMPARE(QApplication::focusWidget(), pa2);
    QCOMPARE(f.station.readFile("CommandsParams.ini"), before);
}

void ValidationAccessTest::emptyBoxStopsLoadTest()
{
    MainWindowFixture f({{"T1", "A", "B", ""}}, programmerParams);
    f.show();
    auto *bi3 = f.control<QLineEdit>("txtBI3");
    bi3->setFocus();
    bi3->selectAll();
    // Delete on the selected text empties BI3, and an empty box fails the same numeric check.
    QTest::keyClick(bi3, Qt::Key_Delete);
    // Load Test validates the box first, and the failure stops it before anything is logged or
    // sent to the board.
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.texts(), QStringList({"Must be numeric"}));
    QCOMPARE(QApplication::focusWidget(), bi3);
    QVERIFY(f.logEntries().isEmpty());
    QVERIFY(f.board.calls().isEmpty());
}

// Leaving one valid box writes the whole set as shown: BI1's "7" lands in the first line, PA3's
// "12", never left, in the sixth, and the card flag " 1 " is kept.
void ValidationAccessTest::digitAndTabSavesEverything()
{
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "863", " 1 "});
    f.show();
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    f.control<QLineEdit>("txtPA3")->setText("12"); // shown, not yet saved
    bi1->setFocus();
    bi1->selectAll();
    QTest::keyClicks(bi1, "7");
    QTest::keyClick(bi1, Qt::Key_Tab);
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             paramsFile({"7", "0", "0", "1", "2", "12", "863", " 1 "}));
    // After a successful save, Tab moves on from BI1 to BI2.
    QCOMPARE(QApplication::focusWidget(), f.control("txtBI2"));
}

void ValidationAccessTest::cardToggleSavedBeforeLoad()
{
    MainWindowFixture f({{"T1", "A", "B", ""}}, {"0", "0", "0", "1", "2", "3", "pw", " 0 "});
    f.show();
    // A click on the checkbox alone does not write the flag, so the file still ends with " 0 ".
    QTest::mouseClick(f.control("chkCardInstalled"), Qt::LeftButton);
    QVERIFY(f.station.readFile("CommandsParams.ini").endsWith(" 0 \r\n"));
    // The click on Load Test takes focus from the checkbox, and that saves " 1 " before the load
    // runs.
    f.clickButton("cmdLoadTest");
    QVERIFY(f.station.readFile("CommandsParams.ini").endsWith(" 1 \r\n"));
    QCOMPARE(f.board.calls().size(), 3); // the load saw the card as installed
}

void ValidationAccessTest::cardToggleNotSavedWithoutLeaving()
{
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "pw", " 0 "});
    f.show();
    QTest::mouseClick(f.control("chkCardInstalled"), Qt::LeftButton);
    // Closing the window while the checkbox still has focus writes nothing, so the toggle is lost.
    f.window->close();
    QVERIFY(f.station.readFile("CommandsParams.ini").endsWith(" 0 \r\n"));
}

void ValidationAccessTest::everyWayOfLeavingCardBoxSaves_data()
{
    QTest::addColumn<int>("key"); // 0: a mouse click on Load Test instead
    QTest::newRow("Tab") << int(Qt::Key_Tab);
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab);
    QTest::newRow("Left") << int(Qt::Key_Left);
    QTest::newRow("Right") << int(Qt::Key_Right);
    QTest::newRow("Up") << int(Qt::Key_Up);
    QTest::newRow("Down") << int(Qt::Key_Down);
    QTest::newRow("click elsewhere") << 0;
}

void ValidationAccessTest::everyWayOfLeavingCardBoxSaves()
{
    QFETCH(int, key);
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "pw", " 0 "});
    f.show();
    auto *card = f.control<QCheckBox>("chkCardInstalled");
    card->setFocus();
    // Space toggles the box, yet the file still ends with the password and " 0 ": the flag is only
    // saved on leaving.
    QTest::keyClick(card, Qt::Key_Space);
    QVERIFY(card->isChecked());
    QVERIFY(f.station.readFile("CommandsParams.ini").endsWith("pw\r\n 0 \r\n"));
    // A zero key stands for a mouse click, here on ChkInt2.
    if (key)
        QTest::keyClick(card, Qt::Key(key));
    else
        QTest::mouseClick(f.control("ChkInt2"), Qt::LeftButton);
    // Each way must really take focus away, or the save below would not be exercised.
    QVERIFY(QApplication::focusWidget() != card);
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             paramsFile({"0", "0", "0", "1", "2", "3", "pw", " 1 "}));
}

void ValidationAccessTest::clickingLabelRaisesNoValidation()
{
    MainWindowFixture f({}, programmerParams);
    f.show();
    auto *bi2 = f.control<QLineEdit>("txtBI2");
    bi2->setFocus();
    bi2->selectAll();
    QTest::keyClicks(bi2, "q");
    // A label takes no focus, so BI2 keeps it and its invalid "q" is not checked yet.
    QTest::mouseClick(f.control("Label4"), Qt::LeftButton);
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(QApplication::focusWidget(), bi2);
}

void ValidationAccessTest::failedSaveKeepsFileAndWindow()
{
    MainWindowFixture f({}, programmerParams);
    f.show();
    const QByteArray before = f.station.readFile("CommandsParams.ini");
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    bi1->setFocus();
    bi1->selectAll();
    QTest::keyClicks(bi1, "5");
    {
        // The limit lives only in this block: the save on Tab runs under it, and the file is read
        // back after the block has ended.
        testing::FileSizeLimit full(8);
        QTest::keyClick(bi1, Qt::Key_Tab);
    }
    // The failed save shows one message and keeps the old file. It does not hold focus, since Tab
    // still moves on to BI2.
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY(f.prompter.shown[0].text.startsWith("The settings could not be saved"));
    QCOMPARE(f.station.readFile("CommandsParams.ini"), before);
    QCOMPARE(QApplication::focusWidget(), f.control("txtBI2")); // the window goes on
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(f.station.folder()).entryList({"CommandsParams*"}, QDir::Files),
             QStringList({"CommandsParams.ini"}));
}

void ValidationAccessTest::startsInOperatorMode()
{
    // An empty stored password starts the window in Operator mode, with the editing buttons hidden
    // and every entry box disabled.
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "", " 0 "});
    f.show();
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Operator"));
    for (const char *name : {"cmdAddFind", "cmdDelete", "cmdChangePassword"})
        QVERIFY2(f.control(name)->isHidden(), name);
    for (const char *name : {"txtBI1", "txtBI2", "txtBI3", "txtPA1", "txtPA2", "txtPA3",
                             "txtCommand(0)", "txtCommand(1)", "txtTestId"})
        QVERIFY2(!f.control(name)->isEnabled(), name);
    auto *instructions = f.control<QPlainTextEdit>("txtTestInstructions");
    // The instructions stay enabled but read-only, so they can be scrolled and read but not
    // edited.
    QVERIFY(instructions->isReadOnly());
    QVERIFY(instructions->isEnabled());
    // By integer division 2985 / 15 is 199, the list height in Operator mode; Programmer mode
    // gives 2010 / 15, which is 134.
    QCOMPARE(f.control("lstTestIDs")->height(), 2985 / 15);
    QVERIFY(f.control("cmdLoadTest")->isVisible());
}

void ValidationAccessTest::wrongThenRightPassword()
{
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "secret", " 0 "});
    f.show();
    const QByteArray before = f.station.readFile("CommandsParams.ini");
    auto *entry = f.control<QLineEdit>("txtPasswordEntry");
    auto *prompt = f.control<QLabel>("Label9");
    f.clickButton("cmdOperatorProgrammer");
    QVERIFY(entry->isVisible() && prompt->isVisible());
    QCOMPARE(QApplication::focusWidget(), entry);
    // With the wrong case, "Secret" is refused with no message. The entry and its prompt hide, and
    // the text is cleared for the next try.
    QTest::keyClicks(entry, "Secret");
    QTest::keyClick(entry, Qt::Key_Return);
    QVERIFY(entry->isHidden() && prompt->isHidden());
    QVERIFY(entry->text().isEmpty());
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Operator"));
    QVERIFY(f.prompter.shown.isEmpty());

    f.clickButton("cmdOperatorProgrammer");
    QTest::keyClicks(entry, "secret");
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Programmer"));
    QVERIFY(f.control("cmdAddFind")->isVisible());
    QVERIFY(f.control("txtPA1")->isEnabled());
    QCOMPARE(f.control("lstTestIDs")->height(), 2010 / 15);
    QVERIFY(entry->isHidden() && entry->text().isEmpty());
    // Logging in writes nothing to the settings file.
    QCOMPARE(f.station.readFile("CommandsParams.ini"), before);

    // The mode button goes back at once, without a password.
    f.clickButton("cmdOperatorProgrammer");
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Operator"));
}

void ValidationAccessTest::clickInEntryLogsInAndKeepsDefault()
{
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "secret", " 0 "});
    f.show();
    auto *entry = f.control<QLineEdit>("txtPasswordEntry");
    f.clickButton("cmdOperatorProgrammer");
    QTest::keyClicks(entry, "secret");
    // A click inside the entry checks the typed text, just as Enter does.
    QTest::mouseClick(entry, Qt::LeftButton);
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Programmer"));
    // Enter still clicks the confirm button: an empty entry finishes a "change", which
    // rewrites the file unchanged.
    QFile::remove(f.station.path("CommandsParams.ini"));
    QTest::keyClick(f.control("txtCommand(0)"), Qt::Key_Return);
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             paramsFile({"0", "0", "0", "1", "2", "3", "secret", " 0 "}));
}

void ValidationAccessTest::changePasswordWithEnter()
{
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "old", " 1 "});
    f.show();
    auto *entry = f.control<QLineEdit>("txtPasswordEntry");
    f.clickButton("cmdOperatorProgrammer");
    QTest::keyClicks(entry, "old");
    QTest::keyClick(entry, Qt::Key_Return);
    f.clickButton("cmdChangePassword");
    auto *stored = f.control<QLineEdit>("txtPassword");
    QVERIFY(stored->isVisible());
    // The stored-password box is masked and takes focus when it is shown.
    QCOMPARE(stored->echoMode(), QLineEdit::Password);
    QCOMPARE(QApplication::focusWidget(), stored);
    stored->selectAll();
    // The space is kept, and the seventh line becomes "New Pass".
    QTest::keyClicks(stored, "New Pass");
    QTest::keyClick(stored, Qt::Key_Return);
    QVERIFY(stored->isHidden());
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             paramsFile({"0", "0", "0", "1", "2", "3", "New Pass", " 1 "}));

    // Logging in again takes the new password.
    f.clickButton("cmdOperatorProgrammer");
    // The first click went back to Operator; this one opens the entry again.
    f.clickButton("cmdOperatorProgrammer");
    QTest::keyClicks(entry, "New Pass");
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Programmer"));
}

void ValidationAccessTest::emptyPasswordByClickInStoredBox()
{
    // 863 starts the window in Programmer mode, so Change Password is available at once.
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "863", " 0 "});
    f.show();
    f.clickButton("cmdChangePassword");
    auto *stored = f.control<QLineEdit>("txtPassword");
    stored->selectAll();
    QTest::keyClick(stored, Qt::Key_Delete);
    QTest::keyClick(stored, Qt::Key_Return); // Enter refuses an empty password
    QVERIFY(stored->isVisible());
    QCOMPARE(f.station.readFile("CommandsParams.ini"), paramsFile(programmerParams));
    QTest::mouseClick(stored, Qt::LeftButton); // a click stores it
    QVERIFY(stored->isHidden());
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             paramsFile({"0", "0", "0", "1", "2", "3", "", " 0 "}));
}

void ValidationAccessTest::stayInModePassword()
{
    MainWindowFixture f({}, programmerParams);
    f.show();
    auto *mode = f.control<QPushButton>("cmdOperatorProgrammer");
    QCOMPARE(mode->text(), QStringLiteral("Programmer"));
    f.clickButton("cmdOperatorProgrammer");
    QCOMPARE(mode->text(), QStringLiteral("Operator"));
    // Logging in compares with 863 as with any password.
    f.clickButton("cmdOperatorProgrammer");
    QTest::keyClicks(f.control("txtPasswordEntry"), "863");
    // Key_Enter, the keypad key, logs in just as Return does.
    QTest::keyClick(f.control("txtPasswordEntry"), Qt::Key_Enter);
    QCOMPARE(mode->text(), QStringLiteral("Programmer"));
}

void ValidationAccessTest::passwordsDifferingInCase()
{
    // The stored password has a trailing space. A different case, a missing space or an extra
    // leading one each leave the mode at Operator, so the comparison is exact.
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "Pw ", " 0 "});
    f.show();
    auto *entry = f.control<QLineEdit>("txtPasswordEntry");
    for (const char *attempt : {"pw ", "Pw", " Pw "}) {
        f.clickButton("cmdOperatorProgrammer");
        QTest::keyClicks(entry, attempt);
        QTest::keyClick(entry, Qt::Key_Return);
        QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(),
                 QStringLiteral("Operator"));
    }
}

QTEST_MAIN(ValidationAccessTest)
#include "test_validation_access.moc"
