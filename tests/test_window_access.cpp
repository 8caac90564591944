// The main window for every user: the Actions log as assistive technology reads it (the
// events that announce changes are read from outside, tests/atspi), the
// password masks, the icons of the real message boxes, a load with the card flag off, Enter
// on a button and the Test ID list's description.
#include "TestSupport.h"
#include "app/ActionsLogView.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

using testing::MainWindowFixture;

namespace {

// Gathers the Name text of each accessible child in row order, so the list as a screen reader sees
// it can be compared whole with the fixture's log entries; it expects a non-null list whose
// children all exist.
QStringList itemNames(QAccessibleInterface *list)
{
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i)
        names.append(list->child(i)->text(QAccessible::Name));
    return names;
}

} // namespace

class WindowAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void actionsLogIsAnAccessibleList();
    void passwordBoxesMaskWithStars_data();
    void passwordBoxesMaskWithStars();
    void messageBoxIcons_data();
    void messageBoxIcons();
    void cardOffLoadWithBoardOutOfRange();
    void enterClicksTheFocusedButton_data();
    void enterClicksTheFocusedButton();
    void testIdListReadsItsToolTip();
};

void WindowAccessTest::actionsLogIsAnAccessibleList()
{
    // One stored test with two command lines: each load adds three log entries (a heading and the
    // two commands), so the two loads below make six rows.
    MainWindowFixture f({{"T1", "*IDN?", "MEAS?", ""}});
    f.show();
    auto *log = f.window->actionsLog();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(log);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Actions"));
    // The log starts empty, and an empty log must still report its role and name.
    QCOMPARE(list->childCount(), 0);

    f.clickButton("cmdLoadTest");
    f.clickButton("cmdLoadTest");
    QCOMPARE(itemNames(list), f.logEntries());
    QCOMPARE(list->childCount(), 6);
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(list->child(row)->role(), QAccessible::ListItem);
        // indexOfChild must give back the row it was asked for, or a reader cannot place an entry
        // in the list.
        QCOMPARE(list->indexOfChild(list->child(row)), row);
        QVERIFY(!list->child(row)->state().selected);
    }

    log->setFocus();
    // End makes the last row current and selected; the accessible state and focusChild must follow
    // that keyboard selection.
    QTest::keyClick(log, Qt::Key_End);
    QAccessibleInterface *last = list->child(5);
    QVERIFY(last->state().selected);
    QVERIFY(last->state().focused);
    QCOMPARE(list->focusChild(), last);
    f.clickButton("cmdLoadTest"); // the selected entry keeps its text as rows move down
    // The third load adds three entries ahead of the selected one, so it moves from row 5 to row 8
    // (5 + 3) and keeps both its nine-space indented text and its selection.
    QCOMPARE(list->child(8)->text(QAccessible::Name), QStringLiteral("         MEAS?"));
    QVERIFY(list->child(8)->state().selected);

    f.window->ClearActions();
    QCOMPARE(list->childCount(), 0);
    // An interface taken before ClearActions must report itself invalid rather than point at a row
    // that no longer exists.
    QVERIFY(!last->isValid()); // a reader holding an old entry learns it is gone
}

void WindowAccessTest::passwordBoxesMaskWithStars_data()
{
    QTest::addColumn<QString>("style");
    // One row for each style the platform offers, so the masking is checked in every one of them.
    for (const QString &style : QStyleFactory::keys())
        QTest::newRow(qPrintable(style)) << style;
}

void WindowAccessTest::passwordBoxesMaskWithStars()
{
    QFETCH(QString, style);
    QApplication::setStyle(style);
    MainWindowFixture f;
    f.show();
    for (const char *name : {"txtPassword", "txtPasswordEntry"}) {
        auto *box = f.control<QLineEdit>(name);
        // Eight characters must show as eight stars whatever mask character the style would use by
        // default.
        box->setText(QStringLiteral("velmitra"));
        QCOMPARE(box->displayText(), QStringLiteral("********"));
    }
}

void WindowAccessTest::messageBoxIcons_data()
{
    QTest::addColumn<ui::MsgIcon>("asked");
    QTest::addColumn<QMessageBox::Icon>("shown");
    QTest::newRow("none") << ui::MsgIcon::None << QMessageBox::NoIcon;
    QTest::newRow("exclamation") << ui::MsgIcon::Exclamation << QMessageBox::Warning;
}

void WindowAccessTest::messageBoxIcons()
{
    QFETCH(ui::MsgIcon, asked);
    QFETCH(QMessageBox::Icon, shown);
    // Critical is a value neither data row expects, so if no box ever opens the compare below
    // fails.
    QMessageBox::Icon seen = QMessageBox::Critical;
    // message() blocks in the box's own event loop; this zero-delay timer runs inside that loop,
    // reads the icon of the active modal box and accepts it so that message() returns.
    QTimer::singleShot(0, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen = box->icon();
        box->accept();
    });
    ui::QtPrompter prompter;
    prompter.message(nullptr,
                     {QStringLiteral("text"), QStringLiteral("title"), asked, ui::MsgButtons::Ok});
    QCOMPARE(seen, shown);
}

void WindowAccessTest::cardOffLoadWithBoardOutOfRange()
{
    // Settings lines that the test name gives as a board value out of range with the card flag
    // off; loading must then only log: no message, no call to the board.
    MainWindowFixture f({{"T1", "*IDN?", "MEAS?", ""}},
                        {"70000", "0", "0", "70000", "2", "3", "pw", " 0 "});
    f.show();
    f.clickButton("cmdLoadTest");
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(f.logEntries(),
             QStringList({"Input: Interface 1 T1 14:05:09", "         *IDN?", "         MEAS?"}));
    QVERIFY(f.board.calls().isEmpty());
}

// A keyboard user presses Enter on the button that has the focus, as in any Windows form.
void WindowAccessTest::enterClicksTheFocusedButton_data()
{
    // Key and modifiers are kept as int in the data table and cast back to Qt types when the key
    // is sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // A keypad Enter carries the keypad modifier, as a real one does.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void WindowAccessTest::enterClicksTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    MainWindowFixture f({{"T1", "*IDN?", "MEAS?", ""}});
    f.show();
    // Gives the named button the focus, checks that it has it, then sends it the row's key.
    const auto press = [&](const char *name) {
        auto *button = f.control<QPushButton>(name);
        button->setFocus();
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    };
    press("cmdLoadTest");
    QCOMPARE(f.logEntries().size(), 3);
    press("cmdOperatorProgrammer");
    // The password entry box appearing shows that the Enter reached the Operator/Programmer
    // button.
    QVERIFY(f.control<QLineEdit>("txtPasswordEntry")->isVisible());
    // Now Enter Password is the default button; a focused button still takes Enter itself.
    press("cmdLoadTest");
    // Six entries means this Enter loaded the test again instead of going to the default button;
    // with no message shown, no password was submitted.
    QCOMPARE(f.logEntries().size(), 6);
    QVERIFY(f.prompter.shown.isEmpty());
}

void WindowAccessTest::testIdListReadsItsToolTip()
{
    MainWindowFixture f({{"T1", "a", "b", ""}});
    f.show();
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(f.control<QWidget>("lstTestIDs"));
    // The description a reader announces comes from the list's tool tip.
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Test ID's"));
    QCOMPARE(list->text(QAccessible::Description), QStringLiteral("Existing Tests Id's to select"));
}

QTEST_MAIN(WindowAccessTest)
#include "test_window_access.moc"
