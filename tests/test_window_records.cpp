// Test records through the real window: the list, the bound boxes, Add/Find, Delete, the
// offer to add, and what is fatal at activation.
#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using records::TestRecord;
using testing::box;
using testing::MainWindowFixture;
using testing::type;

namespace {

// Eight settings lines that start the window in Programmer mode, so the record boxes take typing;
// fatalAtActivation refuses a file of seven lines.
const QStringList programmer{"0", "0", "0", "1", "2", "3", "863", " 0 "};
// Stored as T10, t2, T1: the list sorts them as T1, t2, T10, comparing numbers by value and
// ignoring letter case, while activation shows T10, the first one stored. T1's instructions hold a
// CR LF.
const QList<TestRecord> threeTests{
    {"T10", "c10", "d10", "Ten"}, {"t2", "c2", "d2", ""}, {"T1", "c1", "d1", "One\r\nTwo"}};

// Runs one SQL statement through its own named connection, as another program would. The inner
// scope destroys the QSqlDatabase handle before removeDatabase, so the connection is no longer in
// use when it is removed. Errors from open and exec are not checked.
void peerExec(const QString &path, const QString &sql)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peer");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase("peer");
}

// The record boxes whose state, as the widget and as a screen reader see it, is not `enabled`.
QStringList recordBoxesNot(const MainWindowFixture &f, bool enabled)
{
    QStringList wrong;
    for (const char *name : {"txtCommand(0)", "txtCommand(1)", "txtTestInstructions"}) {
        QWidget *widget = f.control(name);
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(widget);
        // A box that has no accessible interface also counts as wrong, as does one whose
        // accessible disabled flag disagrees with the requested state.
        if (widget->isEnabled() != enabled || !reader || reader->state().disabled == enabled)
            wrong.append(QLatin1String(name));
    }
    return wrong;
}

} // namespace

class WindowRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void activationFillsSortedListAndShowsFirstStored();
    void selectEditLeaveStores();
    void instructionsStoredWithCrLf();
    void closingAndReturningStore();
    void addFindExisting();
    void addFindNewYes();
    void addFindAnswers_data();
    void addFindAnswers();
    void deleteFlows();
    void deleteRecordRemovedElsewhere();
    void recordBoxesDisabledWithNoTestOnShow_data();
    void recordBoxesDisabledWithNoTestOnShow();
    void selectionOfferForRemovedId();
    void emptyIdInListDoesNothing();
    void keyboardSelectsButFocusDoesNot();
    void keysAfterTabbingIn_data();
    void keysAfterTabbingIn();
    void pressWithoutReleaseOnItem_data();
    void pressWithoutReleaseOnItem();
    void lockedDatabaseKeepsTyping();
    void unwritableFromTheStartCloses();
    void testStoredLateIsListed();
    void fatalAtActivation_data();
    void fatalAtActivation();
    void missingIndexIsFatalAtFirstLookup();
};

void WindowRecordsTest::activationFillsSortedListAndShowsFirstStored()
{
    MainWindowFixture f(threeTests);
    f.show();
    QCOMPARE(f.listedIds(), QStringList({"T1", "t2", "T10"}));
    // T10 is on show, but nothing in the list is selected.
    QVERIFY(!f.control<QListView>("lstTestIDs")->selectionModel()->hasSelection());
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T10"));
    QCOMPARE(box(f, "txtCommand(0)"), QStringLiteral("c10"));
    QCOMPARE(box(f, "txtTestInstructions"), QStringLiteral("Ten"));
}

void WindowRecordsTest::selectEditLeaveStores()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    f.selectTestId("t2");
    QCOMPARE(box(f, "txtCommand(1)"), QStringLiteral("d2"));
    type(f.control("txtCommand(0)"), "*RST");
    f.clickButton("cmdLoadTest"); // logs and sends the edited, not yet stored line
    QCOMPARE(f.logEntries()[1], QStringLiteral("         *RST"));
    // The edit is not stored yet: a record is written only when the user leaves it.
    QCOMPARE(f.station.storedRecords()[1].CommandDetail0, QStringLiteral("c2"));
    f.selectTestId("T1");
    // Leaving t2 for T1 stores t2's edit.
    QCOMPARE(f.station.storedRecords()[1].CommandDetail0, QStringLiteral("*RST"));
    // The stored CR LF is shown as a single line break.
    QCOMPARE(box(f, "txtTestInstructions"), QStringLiteral("One\nTwo"));
}

void WindowRecordsTest::instructionsStoredWithCrLf()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    auto *instructions = f.control<QPlainTextEdit>("txtTestInstructions");
    type(instructions, "Probe A");
    QTest::keyClick(instructions, Qt::Key_Return); // no default button now: a new line
    QTest::keyClicks(instructions, "Probe B");
    f.selectTestId("T1");
    // Record 0 is T10, on show since activation; the single line break typed in the box is stored
    // as CR LF.
    QCOMPARE(f.station.storedRecords()[0].Instructions, QStringLiteral("Probe A\r\nProbe B"));
    // Typing stops at 200 stored characters, a line break counting as two.
    f.selectTestId("T10");
    type(instructions, QString(198, 'x'));
    QTest::keyClick(instructions, Qt::Key_Return);
    QTest::keyClicks(instructions, "yz");
    // 198 characters plus the line break (stored as two) reach 200, so neither "y" nor "z" fits.
    QCOMPARE(instructions->toPlainText(), QString(198, 'x') + "\n");
}

void WindowRecordsTest::closingAndReturningStore()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    type(f.control("txtCommand(1)"), "on close");
    // Closing stores the record on show, T10, which is record 0.
    f.window->close();
    QCOMPARE(f.station.storedRecords()[0].CommandDetail1, QStringLiteral("on close"));

    MainWindowFixture g(threeTests, programmer);
    g.show();
    g.selectTestId("T1");
    type(g.control("txtCommand(1)"), "on return");
    // Coming back stores the shown record (T1, record 2), then shows the first stored record.
    testing::returnFromAnotherProgramWindow(g.window.get());
    QCOMPARE(g.station.storedRecords()[2].CommandDetail1, QStringLiteral("on return"));
    QCOMPARE(box(g, "txtTestId"), QStringLiteral("T10")); // first stored record again
}

void WindowRecordsTest::addFindExisting()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    f.selectTestId("T10");
    type(f.control("txtCommand(0)"), "changed");
    f.prompter.inputs = {"T2"}; // letter case ignored
    f.clickButton("cmdAddFind");
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(f.prompter.prompts, QStringList({"Please Enter Test Reference to Add or Find."}));
    // The ID is shown as it is stored, "t2", not as typed.
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("t2"));
    // Leaving T10 for the found record stored its edit first.
    QCOMPARE(f.station.storedRecords()[0].CommandDetail0, QStringLiteral("changed"));
    auto *list = f.control<QListView>("lstTestIDs");
    // Add/Find moves neither the list's current row nor its selection.
    QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("T10")); // kept
}

void WindowRecordsTest::addFindNewYes()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    // T3 does not exist; with no answer queued, the fake prompter's reply to the question adds it.
    f.prompter.inputs = {"T3"};
    f.clickButton("cmdAddFind");
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].text, QStringLiteral("Add New Record ?"));
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("Add New Record Yes/No"));
    QCOMPARE(f.prompter.shown[0].buttons, ui::MsgButtons::YesNo);
    QCOMPARE(f.station.storedRecords().last(), (TestRecord{"T3", "", "", ""}));
    // The new record gets empty fields and goes last in storage, while the refilled list sorts T3
    // between t2 and T10.
    QCOMPARE(f.listedIds(), QStringList({"T1", "t2", "T3", "T10"}));
    QVERIFY(!f.control<QListView>("lstTestIDs")->selectionModel()->hasSelection());
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T3"));
    type(f.control("txtCommand(0)"), "*IDN?");
    f.selectTestId("T1");
    // Edits typed into the new record are stored when it is left, like those of any other record.
    QCOMPARE(f.station.storedRecords().last().CommandDetail0, QStringLiteral("*IDN?"));
}

void WindowRecordsTest::addFindAnswers_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("answerNo");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("No") << "T3" << true << QStringList{"Add New Record ?"};
    QTest::newRow("cancelled or empty") << "" << false << QStringList{};
    // 51 characters, one more than the 50 allowed.
    QTest::newRow("over 50 characters")
        << QString(51, 'L') << false << QStringList{"A Test ID has at most 50 characters"};
}

void WindowRecordsTest::addFindAnswers()
{
    QFETCH(QString, input);
    QFETCH(bool, answerNo);
    QFETCH(QStringList, messages);
    MainWindowFixture f(threeTests, programmer);
    f.show();
    f.prompter.inputs = {input};
    // Only the "No" row reaches the question; the other rows stop before it.
    if (answerNo)
        f.prompter.answers = {ui::MsgAnswer::No};
    f.clickButton("cmdAddFind");
    QCOMPARE(f.prompter.shown.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY(f.prompter.shown[i].text.startsWith(messages[i]));
    // Every row leaves the stored records, the box on show and the list as they were.
    QCOMPARE(f.station.storedRecords(), threeTests);
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T10"));
    QCOMPARE(f.listedIds().size(), 3);
}

void WindowRecordsTest::deleteFlows()
{
    MainWindowFixture f({{"ONLY", "a", "b", "c"}}, programmer);
    f.show();
    // The first Delete is answered Cancel; the second has no answer queued and goes ahead as OK.
    f.prompter.answers = {ui::MsgAnswer::Cancel};
    f.clickButton("cmdDelete");
    QCOMPARE(f.prompter.shown[0].text, QStringLiteral("Do you really want to Delete this Record"));
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("Delete Record"));
    QCOMPARE(f.prompter.shown[0].buttons, ui::MsgButtons::OkCancel);
    QCOMPARE(f.station.storedRecords().size(), 1);

    f.clickButton("cmdDelete"); // OK
    QVERIFY(f.station.storedRecords().isEmpty());
    // Deleting the only record empties both the store and the list, and clears every bound box.
    QVERIFY(f.listedIds().isEmpty());
    for (const char *name : {"txtTestId", "txtCommand(0)", "txtCommand(1)", "txtTestInstructions"})
        QCOMPARE(box(f, name), QString());

    // Nothing shown: no question.
    f.prompter.shown.clear();
    f.clickButton("cmdDelete");
    QVERIFY(f.prompter.shown.isEmpty());
}

void WindowRecordsTest::deleteRecordRemovedElsewhere()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    f.selectTestId("t2");
    // The row on show is removed by another connection before Delete is clicked: the delete still
    // completes, the list is refilled and the first stored record, T10, is shown.
    peerExec(f.station.databasePath(), "DELETE FROM Commands WHERE CmdID = 't2'");
    f.clickButton("cmdDelete");
    QCOMPARE(f.station.storedRecords().size(), 2);
    QCOMPARE(f.listedIds(), QStringList({"T1", "T10"}));
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T10"));
}

void WindowRecordsTest::recordBoxesDisabledWithNoTestOnShow_data()
{
    QTest::addColumn<QList<TestRecord>>("start");
    QTest::addColumn<QString>("emptiedBy");
    // An empty string means the library starts empty and nothing has to empty it.
    QTest::newRow("empty library") << QList<TestRecord>{} << "";
    QTest::newRow("last test deleted") << QList<TestRecord>{{"ONLY", "a", "b", "c"}} << "Delete";
    QTest::newRow("emptied by another process")
        << QList<TestRecord>{{"ONLY", "a", "b", "c"}} << "sqlite3";
}

// In Programmer mode with no test on show there is nothing to store typing in: the record
// boxes are disabled, so no keystroke goes anywhere unseen, until a test is shown.
void WindowRecordsTest::recordBoxesDisabledWithNoTestOnShow()
{
    QFETCH(QList<TestRecord>, start);
    QFETCH(QString, emptiedBy);
    MainWindowFixture f(start, programmer);
    f.show();
    // A library that starts empty has the boxes disabled from the start, so there is nothing to
    // check here.
    if (!start.isEmpty())
        QCOMPARE(recordBoxesNot(f, true), QStringList());
    if (emptiedBy == "Delete") {
        f.clickButton("cmdDelete");
    } else if (emptiedBy == "sqlite3") {
        QProcess peer;
        // The sqlite3 command-line tool empties the table from a separate process; the test waits
        // up to 60 seconds and requires exit code 0.
        peer.start("sqlite3", {f.station.databasePath(), "DELETE FROM Commands"});
        QVERIFY(peer.waitForFinished(60000) && peer.exitCode() == 0);
        QCOMPARE(recordBoxesNot(f, true), QStringList()); // still showing ONLY until activation
        f.control("txtTestInstructions")->setFocus();
        // Only activation notices that the table is now empty.
        testing::returnFromAnotherProgramWindow(f.window.get());
        // The box the focus was in is disabled: the focus goes to the list, in sight.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("lstTestIDs"));
    }
    QVERIFY(f.station.storedRecords().isEmpty());
    QVERIFY(f.listedIds().isEmpty());
    QCOMPARE(recordBoxesNot(f, false), QStringList());
    for (const char *name : {"txtCommand(0)", "txtCommand(1)", "txtTestInstructions"}) {
        QWidget *typedInto = f.control(name);
        typedInto->setFocus();
        // A disabled box refuses the focus, and the keys sent to it must leave its text empty.
        QVERIFY(QApplication::focusWidget() != typedInto);
        QTest::keyClicks(typedInto, "lost?");
        QCOMPARE(box(f, name), QString());
    }

    f.prompter.inputs = {"NEW"}; // Add/Find, "Add New Record ?" Yes
    f.clickButton("cmdAddFind");
    QCOMPARE(f.station.storedRecords(), (QList<TestRecord>{{"NEW", "", "", ""}}));
    QCOMPARE(recordBoxesNot(f, true), QStringList());
    type(f.control("txtCommand(0)"), "*RST");
    type(f.control("txtCommand(1)"), "*IDN?");
    type(f.control("txtTestInstructions"), "Warm up");
    f.prompter.inputs = {"new"}; // found: leaving the shown test stores it
    f.clickButton("cmdAddFind");
    QCOMPARE(f.station.storedRecords(), (QList<TestRecord>{{"NEW", "*RST", "*IDN?", "Warm up"}}));

    // Operator mode keeps its own rules: instructions readable, command lines disabled.
    f.clickButton("cmdDelete");
    QVERIFY(f.station.storedRecords().isEmpty());
    QCOMPARE(recordBoxesNot(f, false), QStringList());
    // Switches to Operator mode.
    f.clickButton("cmdOperatorProgrammer");
    QVERIFY(f.control("txtTestInstructions")->isEnabled());
    QVERIFY(f.control<QPlainTextEdit>("txtTestInstructions")->isReadOnly());
    QVERIFY(!f.control("txtCommand(0)")->isEnabled());
    QVERIFY(!f.control("txtCommand(1)")->isEnabled());

    // Logging in by Enter hides the entry box and disables the instructions box that the
    // focus moved on to: it must land where the user sees it, never on the confirm button
    // below the client area, where Space would click it unseen and save the settings again.
    f.clickButton("cmdOperatorProgrammer");
    QTest::keyClicks(f.control("txtPasswordEntry"), "863");
    // The settings file is read before logging in, so any later write to it can be detected byte
    // for byte.
    const QByteArray params = f.station.readFile("CommandsParams.ini");
    QTest::keyClick(f.control("txtPasswordEntry"), Qt::Key_Enter);
    // The button text changes once the login has succeeded.
    QCOMPARE(f.control<QPushButton>("cmdOperatorProgrammer")->text(), QStringLiteral("Programmer"));
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QCOMPARE(focused->objectName(), QStringLiteral("lstTestIDs"));
    // Space on the focused list must not reach the confirm button; the byte compare below proves
    // nothing was saved again.
    QTest::keyClick(focused, Qt::Key_Space);
    QCOMPARE(f.station.readFile("CommandsParams.ini"), params);
}

void WindowRecordsTest::selectionOfferForRemovedId()
{
    MainWindowFixture f(threeTests); // Operator mode: the offer is made there too
    f.show();
    // Both IDs are removed while the list still shows them; selecting each one asks whether to add
    // it again.
    peerExec(f.station.databasePath(), "DELETE FROM Commands WHERE CmdID IN ('t2', 'T1')");
    f.prompter.answers = {ui::MsgAnswer::No};
    f.selectTestId("t2");
    QCOMPARE(f.prompter.texts(), QStringList({"Add New Record ?"}));
    // Answering No adds nothing back: only T10 remains.
    QCOMPARE(f.station.storedRecords().size(), 1);

    f.selectTestId("T1"); // Yes
    QCOMPARE(f.station.storedRecords().last(), (TestRecord{"T1", "", "", ""}));
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T1"));
    QCOMPARE(f.listedIds(), QStringList({"T1", "t2", "T10"})); // not refilled
}

void WindowRecordsTest::emptyIdInListDoesNothing()
{
    // A stored record with an empty ID appears as a blank row in the list.
    MainWindowFixture f({{"T1", "a", "", ""}, {"", "blank id", "", ""}});
    f.show();
    f.selectTestId("");
    // Selecting the blank row shows nothing new and asks nothing; T1, the first stored record,
    // stays on show.
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T1"));
    QVERIFY(f.prompter.shown.isEmpty());
}

void WindowRecordsTest::keyboardSelectsButFocusDoesNot()
{
    MainWindowFixture f(threeTests);
    f.show();
    auto *list = f.control<QListView>("lstTestIDs");
    f.control("cmdLoadTest")->setFocus();
    QTest::keyClick(f.control("cmdLoadTest"), Qt::Key_Tab); // Operator mode: next is the list
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T10")); // taking the focus selects nothing
    QVERIFY(!list->selectionModel()->hasSelection());
    QTest::keyClick(list, Qt::Key_Down); // from the first row, which took the focus, to t2
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("t2"));
    // Clicking the selected item again after showing another test shows it again.
    f.prompter.inputs = {"T1"};
    // Programmer mode is entered directly, without the password, so Add/Find can be used.
    f.window->EnterProgrammerMode();
    f.clickButton("cmdAddFind");
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T1"));
    // t2 is still the list's selection while T1 is on show; clicking it again must show it again.
    f.selectTestId("t2");
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("t2"));
}

void WindowRecordsTest::keysAfterTabbingIn_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("shown");
    // The sorted list is T1, t2, T10; tabbing in puts the focus on T1 and selects nothing.
    QTest::newRow("Home") << QList<int>{Qt::Key_Home} << "T1";
    // Up from the first row stays on it; with only three rows, PageDown reaches the last one.
    QTest::newRow("Up") << QList<int>{Qt::Key_Up} << "T1";
    QTest::newRow("Down") << QList<int>{Qt::Key_Down} << "t2";
    QTest::newRow("End") << QList<int>{Qt::Key_End} << "T10";
    QTest::newRow("PageDown") << QList<int>{Qt::Key_PageDown} << "T10";
    QTest::newRow("Down Down") << QList<int>{Qt::Key_Down, Qt::Key_Down} << "T10";
    QTest::newRow("End Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << "T1";
    QTest::newRow("Down Up") << QList<int>{Qt::Key_Down, Qt::Key_Up} << "T1";
}

void WindowRecordsTest::keysAfterTabbingIn()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, shown);
    MainWindowFixture f(threeTests);
    f.show();
    auto *list = f.control<QListView>("lstTestIDs");
    f.control("cmdLoadTest")->setFocus();
    QTest::keyClick(f.control("cmdLoadTest"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);
    // Tabbing in leaves activation's record on show.
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T10")); // the first stored record
    for (const int key : keys)
        QTest::keyClick(list, Qt::Key(key));
    QCOMPARE(box(f, "txtTestId"), shown);
    // The fixture's command lines follow the IDs: "T10" gives "c10", "t2" gives "c2".
    QCOMPARE(box(f, "txtCommand(0)"), QStringLiteral("c") + shown.mid(1));
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    // Exactly one row is selected, and it is the one on show.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().toString(), shown);
}

void WindowRecordsTest::pressWithoutReleaseOnItem_data()
{
    QTest::addColumn<bool>("removedElsewhere");
    // The press asks "Add New Record ?" and its release goes to the question, not the list.
    QTest::newRow("press opens a question") << true;
    // The press selects and shows the test; the pointer is released away from the item.
    QTest::newRow("dragged off the item") << false;
}

void WindowRecordsTest::pressWithoutReleaseOnItem()
{
    QFETCH(bool, removedElsewhere);
    MainWindowFixture f(threeTests);
    f.show();
    auto *list = f.control<QListView>("lstTestIDs");
    // The rectangle is taken before the row is removed elsewhere; the list is not refilled by that
    // removal, so t2 is still there to press.
    const QRect item = list->visualRect(list->model()->index(1, 0)); // t2
    if (removedElsewhere)
        peerExec(f.station.databasePath(), "DELETE FROM Commands WHERE CmdID = 't2'");
    // Two No answers: one for each question in the removed-elsewhere row.
    f.prompter.answers = {ui::MsgAnswer::No, ui::MsgAnswer::No};
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, item.center());
    // Two pixels above the bottom of the viewport lies below all three rows; the check confirms
    // the release is not on t2.
    const QPoint belowItems(item.center().x(), list->viewport()->height() - 2);
    QVERIFY(list->indexAt(belowItems) != list->model()->index(1, 0));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, belowItems);
    if (!removedElsewhere) {
        QCOMPARE(box(f, "txtTestId"), QStringLiteral("t2"));
        // Puts T1 on show without changing the list's selection, so the next click on t2 is on the
        // item already selected.
        f.window->SeekTestId("T1"); // another test on show, t2 still selected
    }

    f.selectTestId("t2"); // the next click on the same item
    if (removedElsewhere)
        QCOMPARE(f.prompter.texts(), QStringList({"Add New Record ?", "Add New Record ?"}));
    else
        QCOMPARE(box(f, "txtTestId"), QStringLiteral("t2"));
}

void WindowRecordsTest::lockedDatabaseKeepsTyping()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    type(f.control("txtCommand(0)"), "typed while locked");
    {
        // BEGIN IMMEDIATE takes SQLite's write lock on another connection and holds it until the
        // COMMIT below, with a change to t2 pending inside it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
        db.setDatabaseName(f.station.databasePath());
        db.open();
        QSqlQuery lock(db);
        lock.exec("BEGIN IMMEDIATE");
        lock.exec("UPDATE Commands SET Instructions = 'peer' WHERE CmdID = 't2'");
        // Leaving T10 cannot store while the lock is held: one message says so, T10 stays on show
        // and the typed text is kept.
        f.selectTestId("T1");
        QCOMPARE(f.prompter.shown.size(), 1);
        QVERIFY2(f.prompter.shown[0].text.contains("locked"), qPrintable(f.prompter.shown[0].text));
        QCOMPARE(box(f, "txtTestId"), QStringLiteral("T10"));
        QCOMPARE(box(f, "txtCommand(0)"), QStringLiteral("typed while locked"));
        // COMMIT releases the lock and makes the change to t2 visible.
        lock.exec("COMMIT");
        db.close();
    }
    QSqlDatabase::removeDatabase("locker");
    f.selectTestId("t2"); // the next leave stores it
    QCOMPARE(f.station.storedRecords()[0].CommandDetail0, QStringLiteral("typed while locked"));
    // The other connection's change to t2 survives, and t2 is loaded with it when shown.
    QCOMPARE(f.station.storedRecords()[1].Instructions, QStringLiteral("peer"));
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("t2"));
}

void WindowRecordsTest::unwritableFromTheStartCloses()
{
    MainWindowFixture f(threeTests, programmer);
    const QString path = f.station.databasePath();
    // The database file is made read-only before the window is shown.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    f.show();
    {
        // Root writes read-only files; no file may grow either, as on a full disk.
        testing::FileSizeLimit full(1);
        f.prompter.inputs = {"NEW"};
        // Yes adds NEW, Retry answers the first failure, Cancel answers the retry's failure.
        f.prompter.answers = {ui::MsgAnswer::Yes, ui::MsgAnswer::Retry, ui::MsgAnswer::Cancel};
        f.clickButton("cmdAddFind");
        QCOMPARE(f.prompter.shown.size(), 3); // the question, the failure, the retry's failure
        for (const ui::MessageSpec &failure : f.prompter.shown.mid(1)) {
            QVERIFY2(failure.text.startsWith("The changes to test \"NEW\" could not be stored"),
                     qPrintable(failure.text));
            // Failure messages carry the window's title, the Exclamation icon and
            // Retry/Discard/Cancel buttons.
            QCOMPARE(failure.title, QStringLiteral("KorvaneTest"));
            QCOMPARE(failure.icon, ui::MsgIcon::Exclamation);
            QCOMPARE(failure.buttons, ui::MsgButtons::RetryDiscardCancel);
        }
        QCOMPARE(box(f, "txtTestId"), QStringLiteral("NEW")); // kept at Cancel

        // Coming back from help cannot store it either, and says what that leaves undone.
        f.prompter.shown.clear();
        f.prompter.answers = {ui::MsgAnswer::Cancel};
        // Activation tries to store the record on show before refreshing; Cancel keeps NEW on show
        // without that refresh.
        testing::returnFromAnotherProgramWindow(f.window.get());
        QCOMPARE(f.prompter.shown.size(), 1);
        QVERIFY2(f.prompter.shown[0].text.contains(
                     "the Test ID list and the boxes are then not refreshed"),
                 qPrintable(f.prompter.shown[0].text));
        QCOMPARE(box(f, "txtTestId"), QStringLiteral("NEW"));

        f.prompter.shown.clear();
        // Discard lets the window close with the changes not stored.
        f.prompter.answers = {ui::MsgAnswer::Discard};
        f.window->close();
        QCOMPARE(f.prompter.shown.size(), 1);
        QVERIFY2(f.prompter.shown[0].text.contains("close the window without storing them"),
                 qPrintable(f.prompter.shown[0].text));
        QVERIFY(!f.window->isVisible());
    }
    // Once the size limit is lifted, the stored records are still exactly the three the test
    // started with.
    QCOMPARE(f.station.storedRecords(), threeTests);
}

void WindowRecordsTest::testStoredLateIsListed()
{
    MainWindowFixture f(threeTests, programmer);
    f.show();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "locker");
        db.setDatabaseName(f.station.databasePath());
        db.open();
        QSqlQuery lock(db);
        // The lock is held while Add/Find adds NEW: storing it fails, Cancel is chosen, and NEW is
        // not listed.
        lock.exec("BEGIN IMMEDIATE");
        f.prompter.inputs = {"NEW"};
        f.prompter.answers = {ui::MsgAnswer::Yes, ui::MsgAnswer::Cancel};
        f.clickButton("cmdAddFind");
        QCOMPARE(f.prompter.shown.size(), 2);
        QVERIFY2(f.prompter.shown[1].text.contains("locked"), qPrintable(f.prompter.shown[1].text));
        QVERIFY(!f.listedIds().contains("NEW"));
        lock.exec("COMMIT");
        db.close();
    }
    QSqlDatabase::removeDatabase("locker");
    // After COMMIT, the typing and the leave below store NEW with "late" and refill the list.
    type(f.control("txtCommand(0)"), "late");
    f.selectTestId("T1"); // this leave stores it
    QCOMPARE(f.station.storedRecords().last(), (TestRecord{"NEW", "late", "", ""}));
    // NEW sorts ahead of the T IDs.
    QCOMPARE(f.listedIds(), QStringList({"NEW", "T1", "t2", "T10"}));
    QCOMPARE(box(f, "txtTestId"), QStringLiteral("T1"));
    // No message beyond the two already shown.
    QCOMPARE(f.prompter.shown.size(), 2);
}

void WindowRecordsTest::fatalAtActivation_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("mentions");
    QTest::addColumn<bool>("storeReason"); // the store learnt it: also in the log
    QTest::newRow("database missing") << "remove-db"
                                      << "does not exist" << true;
    QTest::newRow("not a database") << "garbage-db"
                                    << "not a database" << true;
    QTest::newRow("no CommandsPos.ini") << "remove-pos"
                                        << "CommandsPos.ini" << false;
    QTest::newRow("short CommandsParams.ini") << "short-params"
                                              << "has 7 lines" << false;
}

void WindowRecordsTest::fatalAtActivation()
{
    QFETCH(QString, damage);
    QFETCH(QString, mentions);
    QFETCH(bool, storeReason);
    MainWindowFixture f(threeTests);
    if (damage == "remove-db")
        QFile::remove(f.station.databasePath());
    else if (damage == "garbage-db")
        f.station.writeFile("Commands.db", QByteArray(4096, 'x'));
    else if (damage == "remove-pos")
        QFile::remove(f.station.path("CommandsPos.ini"));
    else
        f.station.writeParams({"0", "0", "0", "1", "2", "3", "pw"});
    const QByteArray params = f.station.readFile("CommandsParams.ini");
    // Captures warnings logged from here on, so those written while the window is shown can be
    // read afterwards.
    const testing::LoggedWarnings logged;
    f.window->show();
    // Where the message box does not last: once, as the store learnt it and the user read it.
    const QStringList reasons = logged.under("korvane.records");
    QCOMPARE(reasons.size(), storeReason ? 1 : 0);
    if (storeReason) {
        QVERIFY2(reasons[0].contains(mentions), qPrintable(reasons[0]));
        // The message the user read contains the logged reason as it is.
        QVERIFY2(f.prompter.shown.value(0).text.contains(reasons[0]), qPrintable(reasons[0]));
    }
    // The window ends with code 1.
    QCOMPARE(f.endedWith, 1);
    QVERIFY(f.window->ended());
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("KorvaneTest"));
    QVERIFY2(f.prompter.shown[0].text.contains(mentions), qPrintable(f.prompter.shown[0].text));
    QVERIFY(!f.window->isVisible());
    QCOMPARE(f.station.readFile("CommandsParams.ini"), params); // nothing written on the way out
    if (damage == "remove-db")
        QVERIFY(!QFile::exists(f.station.databasePath()));
}

void WindowRecordsTest::missingIndexIsFatalAtFirstLookup()
{
    MainWindowFixture f(threeTests, programmer);
    // The index on CmdID is dropped before the window is shown.
    peerExec(f.station.databasePath(), "DROP INDEX CmdID");
    f.show();
    // Activation does not notice the missing index.
    QVERIFY(!f.window->ended());
    type(f.control("txtCommand(0)"), "kept");
    f.selectTestId("T1");
    QCOMPARE(f.endedWith, 1);
    QVERIFY(f.prompter.shown[0].text.contains("CmdID"));
    // The leave stored the typed command before the lookup that found the index missing ended the
    // window.
    QCOMPARE(f.station.storedRecords()[0].CommandDetail0, QStringLiteral("kept"));
}

QTEST_MAIN(WindowRecordsTest)
#include "test_window_records.moc"
