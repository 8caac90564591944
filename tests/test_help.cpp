// The help viewer and the help editor through the real windows, with the main window open.
#include "TestSupport.h"
#include "help/KorvaneHelp.h"
#include "help/KorvaneTestHelpEdit.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <unistd.h>

using testing::MainWindowFixture;

namespace {

// Main window with one stored test; its helpers open the help windows and read or write the help
// file in the station folder.
struct HelpFixture : MainWindowFixture
{
    HelpFixture() : MainWindowFixture({{"T1", "a", "b", ""}}) {}

    help::KorvaneHelp *openViewer() { return openHelpViewer(); }
    help::KorvaneTestHelpEdit *openEditor() { return openHelpEditor(); }
    // Reads the rows from the viewer's list, so the viewer must have been opened first.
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

// Activation is what makes the help windows load the file again, so tests switch windows through
// this helper to cause a reload.
void activate(QWidget *w)
{
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
}

QPlainTextEdit *textOf(QWidget *editor)
{
    return editor->findChild<QPlainTextEdit *>("TextDisplay");
}

// Answers no text, and keeps the context every text was asked under.
class ContextRecorder : public QTranslator
{
public:
    // An empty result lets Qt fall back to the source text, so the windows keep their own texts
    // while every context is recorded.
    QString translate(const char *context, const char *, const char *, int) const override
    {
        contexts.insert(QString::fromLatin1(context));
        return {};
    }
    // This translator loads no file, so it reports itself as not empty.
    bool isEmpty() const override { return false; }

    // Mutable because translate is const and must still record the context.
    mutable QSet<QString> contexts;
};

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
    void unsavedEditsKeptAcrossSwitch();
    void otherOperatorsSaveNeverOverwrittenUnseen_data();
    void otherOperatorsSaveNeverOverwrittenUnseen();
    void emptyTextRoundTrip();
    void byteExactRoundTrip_data();
    void byteExactRoundTrip();
    void lineEndsNormalised_data();
    void lineEndsNormalised();
    void unreadableFileBlocksSave_data();
    void unreadableFileBlocksSave();
    void refusalDecidedAtSave_data();
    void refusalDecidedAtSave();
    void fileGrownPastLimitAfterLoad();
    void failedSaveKeepsFile();
    void viewerOutlivesMainWindow();
    void unsavedBoardIndexLostOverHelp();
    void f1OpensViewerFromKeyboard();
    void helpLabelPressedOverAccessibility();
    void enterClicksFocusedViewerButton_data();
    void enterClicksFocusedViewerButton();
    void textsTranslatedUnderTheirWindow();
};

void HelpTest::helpLabelWritesMarkerAndOpensViewer()
{
    HelpFixture f;
    f.show();
    f.writeHelp("line one\r\nline two\r\n");
    auto *viewer = f.openViewer();
    QVERIFY(viewer && viewer->isVisible());
    // Opening the viewer writes this fixed marker line, with CR LF, whatever the file held before.
    QCOMPARE(f.station.readFile("HelpModuleItem.ini"),
             QByteArray("*** Korvane Test Guide ***\r\n"));
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Korvane Help"));
    // Fixed sizes in pixels: the viewer window and its list's place inside it.
    QCOMPARE(viewer->size(), QSize(658, 374));
    QCOMPARE(viewer->findChild<QListWidget *>("lstHelp")->geometry(), QRect(16, 32, 625, 303));
    QCOMPARE(f.rows(), QStringList({"line one", "line two"}));
    QVERIFY(f.control<QWidget>("cmdLoadTest")->isEnabled()); // main window still usable

    // Help again: the marker is rewritten, the same viewer comes to the front and reads the
    // file again.
    f.station.writeFile("HelpModuleItem.ini", "changed");
    f.writeHelp("new text\r\n");
    activate(f.window.get());
    // The same viewer object is returned; no second viewer is made.
    QCOMPARE(f.openViewer(), viewer);
    QCOMPARE(f.station.readFile("HelpModuleItem.ini"),
             QByteArray("*** Korvane Test Guide ***\r\n"));
    QCOMPARE(f.rows(), QStringList({"new text"}));
    // After the reload no row is selected.
    QVERIFY(viewer->findChild<QListWidget *>("lstHelp")->selectedItems().isEmpty());
}

void HelpTest::viewerRows_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QStringList>("rows");
    // A single CR LF is one empty row, while an empty or missing file gives no rows at all.
    QTest::newRow("only CR LF") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("two CR LF at the end") << QByteArray("a\r\n\r\n") << QStringList{"a", ""};
    QTest::newRow("no line end at EOF") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    // A lone LF and a lone CR each end a row, just as CR LF does.
    QTest::newRow("LF and CR") << QByteArray("a\nb\rc") << QStringList{"a", "b", "c"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("missing") << QByteArray("<none>") << QStringList{};
    // A row beyond any screen is shown cut, so that laying it out cannot freeze the window.
    QTest::newRow("row of 100,000 characters")
        << QByteArray(100000, 'w') + "\r\nnext"
        << QStringList{QString(5000, 'w') + QChar(0x2026), "next"};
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
    // Before any save the caption has two blanks between "Help Edit" and the path; after a save it
    // has one blank, then " - Saved" and the time.
    QCOMPARE(editor->windowTitle(), "Help Edit  " + f.helpPath());
    QCOMPARE(editor->findChild<QLabel *>("lblCurrentFile")->text(), f.helpPath());
    // The path label holds the path but stays hidden.
    QVERIFY(editor->findChild<QLabel *>("lblCurrentFile")->isHidden());
    auto *text = textOf(editor);
    // CR LF is shown as a newline; the file has no line end after "second", so none is shown.
    QCOMPARE(text->toPlainText(), QStringLiteral("first\nsecond"));
    text->moveCursor(QTextCursor::End);
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "third");
    QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
    // The save writes CR LF after every line, the last one too.
    QCOMPARE(f.help(), QByteArray("first\r\nsecond\r\nthird\r\n"));
    // Every save in these tests shows 02:05 PM, so the time shown here does not follow the wall
    // clock.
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
    // A twelve-hour clock: 00:30 becomes 12:30 AM and 12:00 becomes 12:00 PM.
    QTest::newRow("14:05") << QTime(14, 5) << "02:05 PM";
    QTest::newRow("00:30") << QTime(0, 30) << "12:30 AM";
    QTest::newRow("12:00") << QTime(12, 0) << "12:00 PM";
    // Seconds are dropped, not rounded: 09:59:59 shows 09:59.
    QTest::newRow("09:59") << QTime(9, 59, 59) << "09:59 AM";
}

void HelpTest::savedCaptionTimes()
{
    QFETCH(QTime, time);
    QFETCH(QString, shown);
    QLocale::setDefault(QLocale(QLocale::German)); // AM and PM whatever the locale
    QCOMPARE(help::savedCaption("/x/KorvaneHelp.txt", time),
             "Help Edit /x/KorvaneHelp.txt - Saved " + shown);
    // Puts the default locale back so the German one cannot affect later tests.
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
    // Escape saves the text rather than closing the editor or dropping the edits.
    QTest::keyClick(text, Qt::Key_Escape);
    // The editor shows "a" with the cursor at its end; typing "b" gives "ab", saved with its CR
    // LF.
    QCOMPARE(f.help(), QByteArray("ab\r\n"));
    QVERIFY(editor->windowTitle().endsWith(" - Saved 02:05 PM"));
}

void HelpTest::sizeLimit()
{
    HelpFixture f;
    // 64998 characters plus CR LF make 65000 bytes, the largest file that still opens; one more
    // byte is refused below.
    QByteArray exact(64998, 'x');
    exact += "\r\n";
    f.writeHelp(exact);
    f.show();
    auto *editor = f.openEditor();
    // The line end is not part of the text, so 64998 characters remain.
    QCOMPARE(textOf(editor)->toPlainText().size(), 64998);
    QVERIFY(f.prompter.shown.isEmpty());

    f.writeHelp(exact + "y");
    activate(f.window.get());
    // Activating the editor again reloads the file, which is now 65001 bytes and too large.
    activate(editor);
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].text, QStringLiteral("The file is too large to open."));
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("KorvaneTest"));
    // The message carries no icon and the program's name as its title.
    QCOMPARE(f.prompter.shown[0].icon, ui::MsgIcon::None);
    QCOMPARE(textOf(editor)->toPlainText().size(), 64998); // keeps what it had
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
    // The reload on activation does not replace unsaved typing.
    QCOMPARE(text->toPlainText(), QStringLiteral("start edited"));
}

void HelpTest::otherOperatorsSaveNeverOverwrittenUnseen_data()
{
    QTest::addColumn<bool>("otherSaves"); // another operator saves while the typing is kept
    QTest::addColumn<bool>("escape");
    QTest::addColumn<ui::MsgAnswer>("answer");
    QTest::addColumn<QByteArray>("file"); // after the save
    QTest::addColumn<QString>("box");
    using A = ui::MsgAnswer;
    // Nobody else saved, so no question is asked and the Cancel answer is never used.
    QTest::newRow("nobody else saved: no question")
        << false << false << A::Cancel << QByteArray("start mine\r\n") << "start mine";
    QTest::newRow("Save, overwrite")
        << true << false << A::Yes << QByteArray("start mine\r\n") << "start mine";
    QTest::newRow("Esc, overwrite")
        << true << true << A::Yes << QByteArray("start mine\r\n") << "start mine";
    // No shows the other operator's text: the file stays theirs and the editor loads it.
    QTest::newRow("Save, see theirs first")
        << true << false << A::No << QByteArray("theirs\r\nsecond\r\n") << "theirs\nsecond";
    // Cancel keeps the file as they saved it and the typing as it was.
    QTest::newRow("Esc, cancel") << true << true << A::Cancel << QByteArray("theirs\r\nsecond\r\n")
                                 << "start mine";
}

void HelpTest::otherOperatorsSaveNeverOverwrittenUnseen()
{
    QFETCH(bool, otherSaves);
    QFETCH(bool, escape);
    QFETCH(ui::MsgAnswer, answer);
    QFETCH(QByteArray, file);
    QFETCH(QString, box);
    HelpFixture f;
    f.writeHelp("start\r\n");
    f.show();
    auto *editor = f.openEditor();
    auto *text = textOf(editor);
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, " mine");
    activate(f.window->helpViewer());
    if (otherSaves) // the other operator's program saves the same way
        QCOMPARE(help::writeHelpFile(f.helpPath(), "theirs\r\nsecond", help::Encoding::Utf8),
                 QString());
    // Coming back to the editor does not load their text over the typing.
    activate(editor);
    QCOMPARE(text->toPlainText(), QStringLiteral("start mine")); // typing kept
    f.prompter.answers = {answer};
    if (escape)
        QTest::keyClick(text, Qt::Key_Escape);
    else
        QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
    // Exactly one question, and only when the file changed since it was loaded.
    QCOMPARE(f.prompter.shown.size(), otherSaves ? 1 : 0);
    if (otherSaves) {
        const ui::MessageSpec &asked = f.prompter.shown[0];
        QVERIFY2(asked.text.contains("changed by someone else") &&
                     asked.text.contains(f.helpPath()),
                 qPrintable(asked.text));
        // The question offers Yes, No and Cancel.
        QCOMPARE(asked.buttons, ui::MsgButtons::YesNoCancel);
    }
    QCOMPARE(f.help(), file);
    QCOMPARE(text->toPlainText(), box);
    // " - Saved " appears only when the user's own text was written.
    QCOMPARE(editor->windowTitle().contains(" - Saved "), file.startsWith("start mine"));
    // Only the No row goes on to the undo step.
    if (answer != ui::MsgAnswer::No)
        return;
    // Having seen theirs, the user takes back their own text and saves it without a question.
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    // Ctrl+Z takes back the load of their text in one step.
    QCOMPARE(text->toPlainText(), QStringLiteral("start mine"));
    QTest::keyClick(text, Qt::Key_Escape);
    // No further question: the file now matches what the editor last loaded.
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.help(), QByteArray("start mine\r\n"));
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
    // An empty text is saved as one CR LF, not an empty file; the viewer reads that as one empty
    // row, and the editor loads it back as an empty text.
    QCOMPARE(f.help(), QByteArray("\r\n"));
    activate(f.window->helpViewer());
    QCOMPARE(f.rows(), QStringList({""}));
    activate(editor);
    QCOMPARE(textOf(editor)->toPlainText(), QString());
}

void HelpTest::byteExactRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("firstRow"); // as the viewer shows it
    // A save without edits writes back the exact bytes in either encoding; only the viewer's first
    // row shows the decoded text.
    QTest::newRow("Windows-1252") << QByteArray("Pr\xFC"
                                                "fger\xE4t \x80 5\r\n\x93quoted\x94 \x81\r\n")
                                  << QStringLiteral("Pr\u00FC"
                                                    "fger\u00E4t \u20AC 5");
    QTest::newRow("UTF-8") << QByteArray("Pr\xC3\xBC"
                                         "fger\xC3\xA4t \xE2\x82\xAC 5\r\nZ\r\n")
                           << QStringLiteral("Pr\u00FC"
                                             "fger\u00E4t \u20AC 5");
    // The byte order mark is kept as U+FEFF at the start of the row.
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xEF\xBB\xBFGuide\r\n") << QStringLiteral("\uFEFFGuide");
    QTest::newRow("no-break space, Windows-1252")
        << QByteArray("10\xA0V\r\n") << QStringLiteral("10\u00A0V");
    QTest::newRow("no-break space, UTF-8")
        << QByteArray("10\xC2\xA0V\r\n") << QStringLiteral("10\u00A0V");
    // U+2028 does not break the row and is written back unchanged, unlike U+2029 below.
    QTest::newRow("U+2028 line separator") << QByteArray("a\xE2\x80\xA8"
                                                         "b\r\nc\r\n")
                                           << QStringLiteral("a\u2028"
                                                             "b");
    // A byte that is not valid UTF-8 makes the whole file read as Windows-1252: the UTF-8 pair
    // shows as two characters.
    QTest::newRow("mixed encodings")
        << QByteArray("caf\xC3\xA9 caf\xE9\r\n") << QStringLiteral("caf\u00C3\u00A9 caf\u00E9");
    // Blanks and tabs at line ends and trailing empty lines survive the save.
    QTest::newRow("blank lines and blanks at the ends")
        << QByteArray("  x \t\r\n\r\n\r\n") << QStringLiteral("  x \t");
}

void HelpTest::byteExactRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, firstRow);
    HelpFixture f;
    f.writeHelp(bytes);
    f.show();
    auto *editor = f.openEditor();
    // A save with no edits must write the same bytes it read.
    editor->save();
    QCOMPARE(f.help(), bytes);
    activate(f.window->helpViewer());
    QCOMPARE(f.rows().first(), firstRow);
}

void HelpTest::lineEndsNormalised_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("saved");
    // LF and a lone CR are saved as CR LF, and a last line without a line end gets one.
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("no line end at the end") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
    // U+2029 is saved as a line break, while U+2028 is kept as it is.
    QTest::newRow("U+2029 paragraph separator") << QByteArray("a\xE2\x80\xA9"
                                                              "b\r\n")
                                                << QByteArray("a\r\nb\r\n");
}

void HelpTest::lineEndsNormalised()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, saved);
    HelpFixture f;
    f.writeHelp(bytes);
    f.show();
    f.openEditor()->save();
    QCOMPARE(f.help(), saved);
}

void HelpTest::unreadableFileBlocksSave_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("escape");
    QTest::newRow("folder in its place, Save") << "folder" << false;
    QTest::newRow("folder in its place, Esc") << "folder" << true;
    QTest::newRow("no read permission, Save") << "mode 000" << false;
    QTest::newRow("no read permission, Esc") << "mode 000" << true;
}

void HelpTest::unreadableFileBlocksSave()
{
    QFETCH(QString, kind);
    QFETCH(bool, escape);
    // Root can still read a file with no permissions, so that row would prove nothing; the folder
    // rows still run.
    if (kind == "mode 000" && geteuid() == 0)
        QSKIP("root reads files without read permission; the folder rows cover it");
    HelpFixture f;
    f.writeHelp("loaded before\r\n");
    f.show();
    auto *editor = f.openEditor();
    QCOMPARE(textOf(editor)->toPlainText(), QStringLiteral("loaded before"));
    // The file becomes unreadable; the next activation cannot load it.
    if (kind == "folder") {
        QVERIFY(QFile::remove(f.helpPath()));
        QVERIFY(QDir().mkdir(f.helpPath()));
    } else {
        f.writeHelp("secret text\r\n");
        // No permission bits at all, so the owner cannot read the file either.
        QFile::setPermissions(f.helpPath(), {});
    }
    activate(f.window.get());
    activate(editor);
    QCOMPARE(textOf(editor)->toPlainText(), QStringLiteral("loaded before")); // stays as it was
    if (escape)
        QTest::keyClick(textOf(editor), Qt::Key_Escape);
    else
        QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
    // A single message saying the file cannot be read and nothing was saved, with the path.
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("cannot be read") &&
                 f.prompter.shown[0].text.contains("Nothing was saved") &&
                 f.prompter.shown[0].text.contains(f.helpPath()),
             qPrintable(f.prompter.shown[0].text));
    QCOMPARE(editor->windowTitle(), "Help Edit  " + f.helpPath()); // no " - Saved"
    QCOMPARE(textOf(editor)->toPlainText(), QStringLiteral("loaded before"));
    if (kind == "folder") {
        // The folder is left as it was, not replaced by a file.
        QVERIFY(QFileInfo(f.helpPath()).isDir());
    } else {
        // Read permission is given back so the test can check that the file was not touched.
        QFile::setPermissions(f.helpPath(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(f.help(), QByteArray("secret text\r\n"));
    }
}

void HelpTest::refusalDecidedAtSave_data()
{
    QTest::addColumn<QByteArray>("atSave"); // "<deleted>": the file is gone
    QTest::addColumn<bool>("refused");
    // 70000 bytes is over the limit and 65000 is exactly at it, so only the first row is refused.
    QTest::newRow("still too large") << QByteArray(70000, 'z') << true;
    QTest::newRow("cut down to the limit") << QByteArray(65000, 's') << false;
    QTest::newRow("shrunk") << QByteArray("short\r\n") << false;
    QTest::newRow("deleted") << QByteArray("<deleted>") << false;
}

void HelpTest::refusalDecidedAtSave()
{
    QFETCH(QByteArray, atSave);
    QFETCH(bool, refused);
    HelpFixture f;
    // Too large at open: the editor starts empty with one message.
    f.writeHelp(QByteArray(70000, 'z'));
    f.show();
    auto *editor = f.openEditor();
    QCOMPARE(f.prompter.texts(), QStringList({"The file is too large to open."}));
    auto *text = textOf(editor);
    QVERIFY(text->toPlainText().isEmpty());
    QTest::keyClicks(text, "typed");
    // Yes answers the question asked when a file is found at save time.
    f.prompter.answers = {ui::MsgAnswer::Yes};
    if (atSave == "<deleted>")
        QVERIFY(QFile::remove(f.helpPath()));
    else
        f.writeHelp(atSave);
    editor->save();
    if (refused) {
        QCOMPARE(f.prompter.shown.size(), 2);
        // The refusal names the 65000-byte limit and says nothing was saved; the file keeps what
        // was written at save time.
        QVERIFY(f.prompter.shown[1].text.contains("larger than 65000 bytes"));
        QVERIFY(f.prompter.shown[1].text.contains("Nothing was saved"));
        QCOMPARE(f.help(), atSave);
        return;
    }
    // No message that is no longer true. A file that is there again was never seen here:
    // the user is asked before it is replaced (here: Yes).
    const bool asked = atSave != "<deleted>";
    // A deleted file is simply written without a question, while one that is there again first
    // asks.
    QCOMPARE(f.prompter.shown.size(), asked ? 2 : 1);
    if (asked)
        QVERIFY(f.prompter.shown[1].text.contains("changed by someone else"));
    QCOMPARE(f.help(), QByteArray("typed\r\n"));
    QVERIFY(editor->windowTitle().endsWith(" - Saved 02:05 PM"));
}

void HelpTest::fileGrownPastLimitAfterLoad()
{
    HelpFixture f;
    f.writeHelp("small\r\n");
    f.show();
    auto *editor = f.openEditor();
    QCOMPARE(textOf(editor)->toPlainText(), QStringLiteral("small"));
    // 65001 bytes, one past the limit, written after the small file was loaded.
    const QByteArray grown(65001, 'g');
    f.writeHelp(grown);
    editor->save();
    // The check is made again at save time: one message and the grown file stays.
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY(f.prompter.shown[0].text.contains("Nothing was saved"));
    QCOMPARE(f.help(), grown);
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
        // The save runs while the FileSizeLimit of 16 exists, so it cannot write the 200
        // characters.
        editor->save();
    }
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY(f.prompter.shown[0].text.contains("could not be saved"));
    // The failed save leaves the old content whole, not cut short.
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
    // Counts visible top-level windows: the main window and the viewer before the close, the
    // viewer alone after it.
    const auto openWindows = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    f.window->close();
    // Closing the main window does not close the viewer.
    QVERIFY(viewer->isVisible());
    QCOMPARE(openWindows(), 1);
    f.writeHelp("still working\r\n");
    testing::returnFromAnotherProgramWindow(viewer);
    // The viewer still reads the file again when it comes back to the front.
    QCOMPARE(f.rows(), QStringList({"still working"}));
    viewer->close();
    // No window is left visible after the viewer closes.
    QCOMPARE(openWindows(), 0);
}

void HelpTest::unsavedBoardIndexLostOverHelp()
{
    MainWindowFixture f({{"T1", "a", "b", ""}}, {"0", "0", "0", "1", "2", "3", "863", " 0 "});
    f.show();
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    bi1->setFocus();
    bi1->selectAll();
    // With the text all selected, typing 7 replaces the stored 0.
    QTest::keyClicks(bi1, "7");
    // Clicking the label moves no focus, so nothing is validated or saved ...
    QTest::mouseClick(f.control("Help"), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowActive(f.window->helpViewer()));
    QVERIFY(f.prompter.shown.isEmpty());
    // ... and coming back puts the stored value back.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(bi1->text(), QStringLiteral("0"));
    // The settings file still begins with the stored 0.
    QVERIFY(f.station.readFile("CommandsParams.ini").startsWith("0\r\n"));
}

void HelpTest::f1OpensViewerFromKeyboard()
{
    MainWindowFixture f({{"T1", "a", "b", ""}}, {"0", "0", "0", "1", "2", "3", "863", " 0 "});
    f.station.writeFile("KorvaneHelp.txt", "line one\r\n");
    f.station.writeFile("HelpModuleItem.ini", "old");
    f.show();
    // A box holding an invalid value keeps the focus: F1 neither validates nor moves it.
    auto *bi1 = f.control<QLineEdit>("txtBI1");
    bi1->setFocus();
    bi1->selectAll();
    QTest::keyClicks(bi1, "x");
    // F1 goes to the focused box, with the invalid value still in it.
    QTest::keyClick(bi1, Qt::Key_F1);
    auto *viewer = f.window->helpViewer();
    QVERIFY(viewer && QTest::qWaitForWindowActive(viewer));
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(viewer->findChild<QListWidget *>("lstHelp")->item(0)->text(), "line one");
    // F1 writes the marker just as a click on the label does.
    QCOMPARE(f.station.readFile("HelpModuleItem.ini"),
             QByteArray("*** Korvane Test Guide ***\r\n"));
    // Focus in the main window stays on the box with the invalid value.
    QCOMPARE(f.window->focusWidget(), bi1);
    QCOMPARE(bi1->text(), QStringLiteral("x"));
}

// A reader or an automation tool finds the Help label as a label it can press.
void HelpTest::helpLabelPressedOverAccessibility()
{
    HelpFixture f;
    f.show();
    f.writeHelp("line one\r\n");
    QAccessibleInterface *label = QAccessible::queryAccessibleInterface(f.control<QWidget>("Help"));
    // Its role is static text, yet it offers the press action.
    QCOMPARE(label->role(), QAccessible::StaticText);
    QCOMPARE(label->text(QAccessible::Name), QStringLiteral("Help"));
    QCOMPARE(label->text(QAccessible::Description), QStringLiteral("Opens the guide (F1)"));
    QAccessibleActionInterface *actions = label->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // Pressing through the accessibility interface opens the viewer, as a click does.
    actions->doAction(QAccessibleActionInterface::pressAction());
    auto *viewer = f.window->helpViewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(f.rows(), QStringList({"line one"}));
}

void HelpTest::enterClicksFocusedViewerButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("focusOnButton");
    QTest::addColumn<bool>("opensEditor");
    // Return, keypad Enter and Space each press the focused Edit Help button.
    QTest::newRow("Return on Edit Help") << int(Qt::Key_Return) << true << true;
    QTest::newRow("keypad Enter on Edit Help") << int(Qt::Key_Enter) << true << true;
    QTest::newRow("Space on Edit Help") << int(Qt::Key_Space) << true << true;
    // The viewer has no default button: Enter in the list opens nothing.
    QTest::newRow("Return in the list") << int(Qt::Key_Return) << false << false;
}

// Keyboard users press Enter on a focused button, as the main window lets them.
void HelpTest::enterClicksFocusedViewerButton()
{
    QFETCH(int, key);
    QFETCH(bool, focusOnButton);
    QFETCH(bool, opensEditor);
    HelpFixture f;
    f.show();
    f.writeHelp("line one\r\n");
    auto *viewer = f.openViewer();
    QVERIFY(viewer && QTest::qWaitForWindowActive(viewer));
    // The two branches have different pointer types, so one is cast to QWidget.
    QWidget *target = focusOnButton
                          ? static_cast<QWidget *>(viewer->findChild<QPushButton *>("cmdEditHelp"))
                          : viewer->findChild<QListWidget *>("lstHelp");
    target->setFocus();
    QVERIFY(target->hasFocus());
    // Keypad Enter is sent with the keypad modifier, as a keyboard sends it.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    if (opensEditor) {
        QVERIFY(viewer->editor());
        QVERIFY(QTest::qWaitForWindowActive(viewer->editor()));
        QVERIFY(textOf(viewer->editor())->toPlainText().startsWith(QStringLiteral("line one")));
    } else {
        // Gives an editor time to appear, so that its absence can be told apart from a slow
        // opening.
        QTest::qWait(200);
        QVERIFY(!viewer->editor());
        QVERIFY(viewer->isActiveWindow());
    }
}

// A translation finds each window's texts under the window's own name; a class without
// Q_OBJECT would ask under "QWidget", where no translation of its texts can be told apart.
void HelpTest::textsTranslatedUnderTheirWindow()
{
    // Installed before the fixture, so the texts the windows set when they are made are asked
    // through it.
    ContextRecorder recorder;
    QVERIFY(QCoreApplication::installTranslator(&recorder));
    {
        HelpFixture f;
        f.show();
        f.openViewer();
        f.openEditor();
    }
    // Removed after the windows are gone and before the recorded contexts are checked.
    QCoreApplication::removeTranslator(&recorder);
    // Each context is the class name with its namespace.
    for (const char *window : {"ui::KorvaneTest", "help::KorvaneHelp", "help::KorvaneTestHelpEdit"})
        QVERIFY2(recorder.contexts.contains(window), window);
    // No text was asked under the generic base class names.
    QVERIFY(!recorder.contexts.contains("QWidget"));
    QVERIFY(!recorder.contexts.contains("QObject"));
}

// Creates a full application object, as these tests show real windows.
QTEST_MAIN(HelpTest)
#include "test_help.moc"
