// Text reaching the main window's one-line boxes by paste and drop, the input box, values of
// any length, settings lines in other encodings and the characters of the instructions,
// through the real window.
#include "TestSupport.h"
#include "settings/TextLines.h"

#include <QAccessible>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using testing::MainWindowFixture;

namespace {

const QStringList programmer{"0", "0", "0", "1", "2", "3", "863", " 0 "};
const QStringList programmerWithCard{"0", "0", "0", "1", "2", "3", "863", " 1 "};

// Pastes with the paste key, drops as a drag from another program would (enter, move, drop
// at the end of the box), or inserts at the end through the box's accessibility interface.
void insertInto(QLineEdit *box, const QString &how, const QString &text)
{
    if (how == "accessibility") {
        // As an automation tool or a screen reader's user puts text in over AT-SPI, whose
        // EditableText calls reach this interface.
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(box);
        QVERIFY(reader && reader->editableTextInterface());
        reader->editableTextInterface()->insertText(static_cast<int>(box->text().size()), text);
        return;
    }
    if (how == "paste") {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    QMimeData data;
    data.setText(text);
    const QPointF at(box->width() - 2, box->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QVERIFY(box->acceptDrops() && enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    // Accepted only when something went in: a moving source deletes what was accepted.
    QCOMPARE(drop.isAccepted(), !text::firstLine(text).isEmpty());
}

void addBreakRows()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("lineBreak");
    for (const char *how : {"paste", "drop", "accessibility"}) {
        QTest::addRow("%s CR LF", how) << how << "\r\n";
        QTest::addRow("%s LF", how) << how << "\n";
        QTest::addRow("%s CR", how) << how << "\r";
    }
}

QByteArray crlf(const QList<QByteArray> &lines)
{
    return lines.join("\r\n") + "\r\n";
}

} // namespace

class OneLineBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void passwordChangeKeepsEightLines_data();
    void passwordChangeKeepsEightLines();
    void loginWithPastedLine_data();
    void loginWithPastedLine();
    void commandLineStoresOneLine_data();
    void commandLineStoresOneLine();
    void interfaceBoxTakesFirstLine_data();
    void interfaceBoxTakesFirstLine();
    void inputBoxTakesFirstLine_data();
    void inputBoxTakesFirstLine();
    void longCommandLineKeptWhole();
    void overlongFieldsShownCutNeverStoredCut_data();
    void overlongFieldsShownCutNeverStoredCut();
    void longSettingsLineKeptWhole();
    void windows1252PasswordLogsInAndStays();
    void instructionsKeepTheirCharacters();
};

void OneLineBoxesTest::passwordChangeKeepsEightLines_data()
{
    addBreakRows();
}

void OneLineBoxesTest::passwordChangeKeepsEightLines()
{
    QFETCH(QString, how);
    QFETCH(QString, lineBreak);
    MainWindowFixture f({}, programmer);
    f.show();
    f.clickButton("cmdChangePassword");
    auto *stored = f.control<QLineEdit>("txtPassword");
    QCOMPARE(QApplication::focusWidget(), stored);
    stored->selectAll();
    QTest::keyClick(stored, Qt::Key_Delete);
    insertInto(stored, how, "ab" + lineBreak + "cd");
    QCOMPARE(stored->text(), QStringLiteral("ab"));
    QTest::keyClick(stored, Qt::Key_Return);
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             crlf({"0", "0", "0", "1", "2", "3", "ab", " 0 "}));

    // The next activation reads the file without complaint.
    testing::returnFromAnotherProgramWindow(f.window.get());
    QCOMPARE(f.endedWith, -1);
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(stored->text(), QStringLiteral("ab"));
}

void OneLineBoxesTest::loginWithPastedLine_data()
{
    addBreakRows();
}

void OneLineBoxesTest::loginWithPastedLine()
{
    QFETCH(QString, how);
    QFETCH(QString, lineBreak);
    MainWindowFixture f({}, {"0", "0", "0", "1", "2", "3", "secret", " 0 "});
    f.show();
    f.clickButton("cmdOperatorProgrammer");
    auto *entry = f.control<QLineEdit>("txtPasswordEntry");
    insertInto(entry, how, "secret" + lineBreak + "more");
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Programmer"));
}

void OneLineBoxesTest::commandLineStoresOneLine_data()
{
    addBreakRows();
}

void OneLineBoxesTest::commandLineStoresOneLine()
{
    QFETCH(QString, how);
    QFETCH(QString, lineBreak);
    MainWindowFixture f({{"T1", "c1", "d1", ""}, {"T2", "c2", "d2", ""}}, programmerWithCard);
    f.show();
    for (const char *name : {"txtCommand(0)", "txtCommand(1)"}) {
        auto *command = f.control<QLineEdit>(name);
        command->setFocus();
        command->selectAll();
        QTest::keyClick(command, Qt::Key_Delete);
        insertInto(command, how, "*RST" + lineBreak + "*CLS");
        QCOMPARE(command->text(), QStringLiteral("*RST"));
    }
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.board.calls().size(), 3);
    QCOMPARE(f.board.calls()[1].data, QByteArray("*RST"));
    f.selectTestId("T2"); // leaving the record stores it
    const auto stored = f.station.storedRecords();
    QCOMPARE(stored[0].CommandDetail0, QStringLiteral("*RST"));
    QCOMPARE(stored[0].CommandDetail1, QStringLiteral("*RST"));
}

void OneLineBoxesTest::interfaceBoxTakesFirstLine_data()
{
    addBreakRows();
}

void OneLineBoxesTest::interfaceBoxTakesFirstLine()
{
    QFETCH(QString, how);
    QFETCH(QString, lineBreak);
    MainWindowFixture f({}, programmer);
    f.show();
    auto *pa1 = f.control<QLineEdit>("txtPA1");
    pa1->setFocus();
    pa1->selectAll();
    QTest::keyClick(pa1, Qt::Key_Delete);
    insertInto(pa1, how, lineBreak + "7"); // nothing before the break: nothing goes in
    QCOMPARE(pa1->text(), QString());
    insertInto(pa1, how, "7" + lineBreak + "8");
    QCOMPARE(pa1->text(), QStringLiteral("7"));
    QTest::keyClick(pa1, Qt::Key_Tab);
    QCOMPARE(f.station.readFile("CommandsParams.ini"),
             crlf({"0", "0", "0", "7", "2", "3", "863", " 0 "}));
}

void OneLineBoxesTest::inputBoxTakesFirstLine_data()
{
    addBreakRows();
}

void OneLineBoxesTest::inputBoxTakesFirstLine()
{
    QFETCH(QString, how);
    QFETCH(QString, lineBreak);
    // The real input box of Add/Find, answered by pasting or dropping and pressing Enter.
    QWidget parent;
    parent.show();
    QString shown;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto *line = dialog->findChild<QLineEdit *>();
        line->setFocus();
        insertInto(line, how, "T9" + lineBreak + "T10");
        shown = line->text();
        QTest::keyClick(line, Qt::Key_Return);
    });
    ui::QtPrompter prompter;
    const QString answer = prompter.input(&parent, "Enter Test ID", "Add/Find");
    QCOMPARE(shown, QStringLiteral("T9"));
    QCOMPARE(answer, QStringLiteral("T9"));
}

void OneLineBoxesTest::longCommandLineKeptWhole()
{
    const QString line = QString(40000, 'C');
    MainWindowFixture f({{"T1", line, "d", ""}, {"T2", "c2", "d2", ""}}, programmerWithCard);
    f.show();
    auto *command = f.control<QLineEdit>("txtCommand(0)");
    QCOMPARE(command->text(), line);
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.board.calls()[1].data, line.toLatin1());

    // Typing stays limited: nothing goes into a box that is over its limit already ...
    command->setFocus();
    command->end(false);
    QTest::keyClicks(command, "x");
    QCOMPARE(command->text(), line);
    // ... and a Backspace removes one character, not everything past 32,767.
    QTest::keyClick(command, Qt::Key_Backspace);
    f.selectTestId("T2");
    QCOMPARE(f.station.storedRecords()[0].CommandDetail0, QString(39999, 'C'));
}

void OneLineBoxesTest::overlongFieldsShownCutNeverStoredCut_data()
{
    QTest::addColumn<int>("extra"); // characters past the bound of 1 Mi characters
    QTest::newRow("at the bound: shown whole") << 0;
    QTest::newRow("ten past the bound: shown cut") << 10;
}

void OneLineBoxesTest::overlongFieldsShownCutNeverStoredCut()
{
    QFETCH(int, extra);
    const int bound = 1 << 20;
    const QString line(bound + extra, 'C');
    const QString instructions(bound + extra, 'i');
    MainWindowFixture f({{"T1", line, "d", instructions}, {"T2", "c2", "d2", ""}},
                        programmerWithCard);
    f.show();
    auto *command = f.control<QLineEdit>("txtCommand(0)");
    auto *text = f.control<QPlainTextEdit>("txtTestInstructions");
    const bool cut = extra > 0;
    const QString mark = QStringLiteral("[cut here: %1 more characters are stored").arg(extra);
    QCOMPARE(command->text().startsWith(line.left(bound)), true);
    QCOMPARE(command->text().contains(mark), cut);
    QCOMPARE(text->toPlainText().contains(mark), cut);
    QCOMPARE(command->isReadOnly(), cut);
    QCOMPARE(text->isReadOnly(), cut); // in Programmer mode
    // Typing goes nowhere in a cut box; leaving the test stores nothing cut.
    text->setFocus();
    QTest::keyClicks(text, "x");
    command->setFocus();
    command->end(false);
    QTest::keyClick(command, Qt::Key_Backspace);
    f.selectTestId("T2");
    const records::TestRecord stored = f.station.storedRecords()[0];
    QCOMPARE(stored.CommandDetail0.size(), cut ? line.size() : line.size() - 1);
    QCOMPARE(stored.Instructions, instructions); // never the cut text with its mark
    // Load Test sends the stored line whole, not what the box shows.
    f.selectTestId("T1");
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.board.calls()[1].data.size(), stored.CommandDetail0.size());
}

void OneLineBoxesTest::longSettingsLineKeptWhole()
{
    const QByteArray longBoard(40000, '1');
    const QByteArray longPassword(40000, 'p');
    MainWindowFixture f({}, programmer);
    const QByteArray content = crlf({longBoard, "0", "0", "1", "2", "3", longPassword, " 0 "});
    f.station.writeFile("CommandsParams.ini", content);
    f.show();
    QCOMPARE(f.control<QLineEdit>("txtBI1")->text().size(), 40000);
    QCOMPARE(f.control<QLineEdit>("txtPassword")->text().size(), 40000);
    // Leaving the board index box unchanged passes the check and saves the same bytes.
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    bi1->setFocus();
    QTest::keyClick(bi1, Qt::Key_Tab);
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(f.station.readFile("CommandsParams.ini"), content);
}

void OneLineBoxesTest::windows1252PasswordLogsInAndStays()
{
    MainWindowFixture f({{"T1", "a", "b", ""}});
    const QByteArray content = crlf({"0", "0", "0", "1", "2", "3", "caf\xE9", " 1 "});
    f.station.writeFile("CommandsParams.ini", content);
    f.show();
    f.clickButton("cmdOperatorProgrammer");
    auto *entry = f.control<QLineEdit>("txtPasswordEntry");
    QTest::keyClicks(entry, "caf");
    QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_Eacute, QStringLiteral("\u00E9"),
                        Qt::NoModifier);
    QCOMPARE(entry->text(), QStringLiteral("caf\u00E9"));
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Programmer"));

    // A save with nothing changed writes the Windows-1252 byte back as it was.
    auto *bi2 = f.control<QLineEdit>("txtBI2");
    bi2->setFocus();
    QTest::keyClick(bi2, Qt::Key_Tab);
    QCOMPARE(f.station.readFile("CommandsParams.ini"), content);

    // A new password that Windows-1252 cannot hold is refused with a message, not mangled.
    f.clickButton("cmdChangePassword");
    auto *stored = f.control<QLineEdit>("txtPassword");
    stored->selectAll();
    insertInto(stored, "paste", QStringLiteral("\u65E5\u672C"));
    QTest::keyClick(stored, Qt::Key_Return);
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("Windows-1252") &&
                 f.prompter.shown[0].text.contains("keeps its former content"),
             qPrintable(f.prompter.shown[0].text));
    QCOMPARE(f.station.readFile("CommandsParams.ini"), content);
}

void OneLineBoxesTest::instructionsKeepTheirCharacters()
{
    const QString instructions = QStringLiteral("10\u00A0V\u2028range\r\nnext");
    MainWindowFixture f({{"T1", "a", "b", instructions}, {"T2", "c", "d", ""}}, programmer);
    f.show();
    auto *box = f.control<QPlainTextEdit>("txtTestInstructions");
    box->setFocus();
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, "!");
    f.selectTestId("T2");
    QCOMPARE(f.station.storedRecords()[0].Instructions, instructions + "!");
}

QTEST_MAIN(OneLineBoxesTest)
#include "test_one_line_boxes.moc"
