// The help viewer and the help editor through the real windows, with the main window open.
#include "TestSupport.h"
#include "help/KorvaneHelp.h"
#include "help/KorvaneTestHelpEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using testing::MainWindowFixture;

namespace {

struct HelpFixture : MainWindowFixture
{
    HelpFixture() : MainWindowFixture({{"T1", "a", "b", ""}}) {}

    help::KorvaneHelp *openViewer()
    {
        QTest::mouseClick(control("Help"), Qt::LeftButton);
        auto *viewer = window->helpViewer();
        return viewer && QTest::qWaitForWindowActive(viewer) ? viewer : nullptr;
    }
    help::KorvaneTestHelpEdit *openEditor()
    {
        auto *viewer = openViewer();
        QTest::mouseClick(viewer->findChild<QPushButton *>("cmdEditHelp"), Qt::LeftButton);
        auto *editor = viewer->editor();
        return QTest::qWaitForWindowActive(editor) ? editor : nullptr;
    }
    QStringList rows() const
    {
        QStringList out;
        auto *list = window->helpViewer()->findChild<QListWidget *>("lstHelp");
        for (int i = 0; i < list->count(); ++i)
            out.append(list->item(i)->text());
        return out;
    }
    QString helpPath() const { return station.path("KorvaneHelp.txt"); }
    void writeHelp(const QByteArray &bytes) { station.writeFile("KorvaneHelp.txt", bytes); }
    QByteArray help() const { return station.readFile("KorvaneHelp.txt"); }
};

void activate(QWidget *w)
{
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
}

QPlainTextEdit *textOf(QWidget *editor)
{
    return editor->findChild<QPlainTextEdit *>("TextDisplay");
}

} // namespace

class HelpTest : public QObject
{
    Q_OBJECT

private slots:
    void helpLabelWritesMarkerAndOpensViewer();
    void viewerRows_data();
    void viewerRows();
    void editorLoadsAndSaves();
    void savedCaptionTimes_data();
    void savedCaptionTimes();
    void escapeSaves();
    void sizeLimit();
    void saveBlockedAfterRefusal();
    void unsavedEditsKeptAcrossSwitch();
    void emptyTextRoundTrip();
    void byteExactRoundTrip_data();
    void byteExactRoundTrip();
    void failedSaveKeepsFile();
    void viewerOutlivesMainWindow();
    void unsavedBoardIndexLostOverHelp();
};

void HelpTest::helpLabelWritesMarkerAndOpensViewer()
{
    HelpFixture f;
    f.show();
    f.writeHelp("line one\r\nline two\r\n");
    auto *viewer = f.openViewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(f.station.readFile("HelpModuleItem.ini"),
             QByteArray("*** Korvane Test Guide ***\r\n"));
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Korvane Help"));
    QCOMPARE(viewer->size(), QSize(658, 374));
    QCOMPARE(viewer->findChild<QListWidget *>("lstHelp")->geometry(), QRect(16, 32, 625, 303));
    QCOMPARE(f.rows(), QStringList({"line one", "line two"}));
    QVERIFY(f.control<QWidget>("cmdLoadTest")->isEnabled()); // main window still usable

    // Help again: the marker is rewritten, the same viewer comes to the front and reads the
    // file again.
    f.station.writeFile("HelpModuleItem.ini", "changed");
    f.writeHelp("new text\r\n");
    activate(f.window.get());
    QCOMPARE(f.openViewer(), viewer);
    QCOMPARE(f.station.readFile("HelpModuleItem.ini"),
             QByteArray("*** Korvane Test Guide ***\r\n"));
    QCOMPARE(f.rows(), QStringList({"new text"}));
    QVERIFY(viewer->findChild<QListWidget *>("lstHelp")->selectedItems().isEmpty());
}

void HelpTest::viewerRows_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("only CR LF") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("two CR LF at the end") << QByteArray("a\r\n\r\n") << QStringList{"a", ""};
    QTest::newRow("no line end at EOF") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("LF and CR") << QByteArray("a\nb\rc") << QStringList{"a", "b", "c"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("missing") << QByteArray("<none>") << QStringList{};
}

void HelpTest::viewerRows()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, rows);
    HelpFixture f;
    if (content != "<none>")
        f.writeHelp(content);
    f.show();
    f.openViewer();
    QCOMPARE(f.rows(), rows);
}

void HelpTest::editorLoadsAndSaves()
{
    HelpFixture f;
    f.writeHelp("first\r\nsecond");
    f.show();
    auto *editor = f.openEditor();
    QCOMPARE(editor->windowTitle(), "Help Edit  " + f.helpPath());
    QCOMPARE(editor->findChild<QLabel *>("lblCurrentFile")->text(), f.helpPath());
    QVERIFY(editor->findChild<QLabel *>("lblCurrentFile")->isHidden());
    auto *text = textOf(editor);
    QCOMPARE(text->toPlainText(), QStringLiteral("first\nsecond"));
    text->moveCursor(QTextCursor::End);
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "third");
    QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
    QCOMPARE(f.help(), QByteArray("first\r\nsecond\r\nthird\r\n"));
    QCOMPARE(editor->windowTitle(), "Help Edit " + f.helpPath() + " - Saved 02:05 PM");

    // The viewer shows the saved text at once; back in the editor the file is loaded again
    // and the caption loses its " - Saved" part.
    activate(f.window->helpViewer());
    QCOMPARE(f.rows(), QStringList({"first", "second", "third"}));
    activate(editor);
    QCOMPARE(editor->windowTitle(), "Help Edit  " + f.helpPath());
}

void HelpTest::savedCaptionTimes_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("shown");
    QTest::newRow("14:05") << QTime(14, 5) << "02:05 PM";
    QTest::newRow("00:30") << QTime(0, 30) << "12:30 AM";
    QTest::newRow("12:00") << QTime(12, 0) << "12:00 PM";
    QTest::newRow("09:59") << QTime(9, 59, 59) << "09:59 AM";
}

void HelpTest::savedCaptionTimes()
{
    QFETCH(QTime, time);
    QFETCH(QString, shown);
    QLocale::setDefault(QLocale(QLocale::German)); // AM and PM whatever the locale
    QCOMPARE(help::savedCaption("/x/KorvaneHelp.txt", time),
             "Help Edit /x/KorvaneHelp.txt - Saved " + shown);
    QLocale::setDefault(QLocale::c());
}

void HelpTest::escapeSaves()
{
    HelpFixture f;
    f.writeHelp("a\r\n");
    f.show();
    auto *editor = f.openEditor();
    auto *text = textOf(editor);
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "b");
    QTest::keyClick(text, Qt::Key_Escape);
    QCOMPARE(f.help(), QByteArray("ab\r\n"));
    QVERIFY(editor->windowTitle().endsWith(" - Saved 02:05 PM"));
}

void HelpTest::sizeLimit()
{
    HelpFixture f;
    QByteArray exact(64998, 'x');
    exact += "\r\n";
    f.writeHelp(exact);
    f.show();
    auto *editor = f.openEditor();
    QCOMPARE(textOf(editor)->toPlainText().size(), 64998);
    QVERIFY(f.prompter.shown.isEmpty());

    f.writeHelp(exact + "y");
    activate(f.window.get());
    activate(editor);
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].text, QStringLiteral("The file is too large to open."));
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("KorvaneTest"));
    QCOMPARE(f.prompter.shown[0].icon, ui::MsgIcon::None);
    QCOMPARE(textOf(editor)->toPlainText().size(), 64998); // keeps what it had
}

void HelpTest::saveBlockedAfterRefusal()
{
    HelpFixture f;
    const QByteArray big(70000, 'z');
    f.writeHelp(big);
    f.show();
    auto *editor = f.openEditor();
    QVERIFY(textOf(editor)->toPlainText().isEmpty());
    QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
    QCOMPARE(f.prompter.shown.size(), 2);
    QVERIFY(f.prompter.shown[1].text.contains("Nothing was saved"));
    QCOMPARE(f.help(), big);
}

void HelpTest::unsavedEditsKeptAcrossSwitch()
{
    HelpFixture f;
    f.writeHelp("start\r\n");
    f.show();
    auto *editor = f.openEditor();
    auto *text = textOf(editor);
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, " edited");
    activate(f.window->helpViewer());
    QCOMPARE(f.rows(), QStringList({"start"})); // the viewer shows the file, not the edits
    activate(editor);
    QCOMPARE(text->toPlainText(), QStringLiteral("start edited"));
}

void HelpTest::emptyTextRoundTrip()
{
    HelpFixture f;
    f.writeHelp("something\r\n");
    f.show();
    auto *editor = f.openEditor();
    textOf(editor)->selectAll();
    QTest::keyClick(textOf(editor), Qt::Key_Delete);
    editor->save();
    QCOMPARE(f.help(), QByteArray("\r\n"));
    activate(f.window->helpViewer());
    QCOMPARE(f.rows(), QStringList({""}));
    activate(editor);
    QCOMPARE(textOf(editor)->toPlainText(), QString());
}

void HelpTest::byteExactRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Windows-1252") << QByteArray("Pr\xFC"
                                                "fger\xE4t \x80 5\r\n\x93quoted\x94 \x81\r\n");
    QTest::newRow("UTF-8") << QByteArray("Pr\xC3\xBC"
                                         "fger\xC3\xA4t \xE2\x82\xAC 5\r\nZ\r\n");
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBFGuide\r\n");
}

void HelpTest::byteExactRoundTrip()
{
    QFETCH(QByteArray, bytes);
    HelpFixture f;
    f.writeHelp(bytes);
    f.show();
    auto *editor = f.openEditor();
    editor->save();
    QCOMPARE(f.help(), bytes);
    activate(f.window->helpViewer());
    QVERIFY(f.rows().first().contains(QStringLiteral("Pr\u00FC")) ||
            f.rows().first().contains("Guide"));
}

void HelpTest::failedSaveKeepsFile()
{
    HelpFixture f;
    f.writeHelp("old text\r\n");
    f.show();
    auto *editor = f.openEditor();
    textOf(editor)->setPlainText(QString(200, 'n'));
    {
        testing::FileSizeLimit full(16);
        editor->save();
    }
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY(f.prompter.shown[0].text.contains("could not be saved"));
    QCOMPARE(f.help(), QByteArray("old text\r\n"));
}

void HelpTest::viewerOutlivesMainWindow()
{
    HelpFixture f;
    f.writeHelp("guide\r\n");
    f.show();
    auto *viewer = f.openViewer();
    // The program ends when no window of it is left open (Qt quits on the last one).
    QVERIFY(QApplication::quitOnLastWindowClosed());
    const auto openWindows = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    f.window->close();
    QVERIFY(viewer->isVisible());
    QCOMPARE(openWindows(), 1);
    f.writeHelp("still working\r\n");
    testing::returnFromAnotherProgramWindow(viewer);
    QCOMPARE(f.rows(), QStringList({"still working"}));
    viewer->close();
    QCOMPARE(openWindows(), 0);
}

void HelpTest::unsavedBoardIndexLostOverHelp()
{
    MainWindowFixture f({{"T1", "a", "b", ""}}, {"0", "0", "0", "1", "2", "3", "863", " 0 "});
    f.show();
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    bi1->setFocus();
    bi1->selectAll();
    QTest::keyClicks(bi1, "7");
    // Clicking the label moves no focus, so nothing is validated or saved ...
    QTest::mouseClick(f.control("Help"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(f.window->helpViewer()));
    QVERIFY(f.prompter.shown.isEmpty());
    // ... and coming back puts the stored value back.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(bi1->text(), QStringLiteral("0"));
    QVERIFY(f.station.readFile("CommandsParams.ini").startsWith("0\r\n"));
}

QTEST_MAIN(HelpTest)
#include "test_help.moc"
