/*
 * Runs the help editor window, which reloads the help file at each activation unless the box holds
 * unsaved edits. Every load records the file's status, lines and encoding, and Save compares
 * against that record. Save reads the file again and refuses when the file is too large or
 * unreadable. When the file differs from what was loaded, it asks whether to overwrite it. It then
 * writes the box atomically and records the saved file as the new load. The path is taken from the
 * hidden label that activation sets, so Save writes to the file last shown in the title.
 */
#include "KorvaneTestHelpEdit.h"

#include "KorvaneHelp.h"
#include "settings/StationFiles.h"
#include "ui/ActivationTracker.h"
#include "ui/Controls.h"
#include "ui/ProgramIcon.h"
#include "ui/WindowInput.h"

namespace help {

QString savedCaption(const QString &path, const QTime &time)
{
    // The C locale keeps the AM/PM text fixed. Example: 14:05 gives "Saved 02:05 PM".
    return QStringLiteral("Help Edit ") + path + QStringLiteral(" - Saved ") +
           QLocale::c().toString(time, QStringLiteral("hh:mm AP"));
}

KorvaneTestHelpEdit::KorvaneTestHelpEdit(ui::Station station) : m_station(std::move(station))
{
    setObjectName(QStringLiteral("KorvaneTestHelpEdit"));
    setWindowTitle(tr("Help Edit"));
    setWindowIcon(ui::programIcon());
    resize(ui::px(10620), ui::px(5160));

    TextDisplay = new QPlainTextEdit(this);
    TextDisplay->setObjectName(QStringLiteral("TextDisplay"));
    TextDisplay->setAccessibleName(tr("Help text"));
    TextDisplay->setFont(helpFont());
    TextDisplay->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextDisplay->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui::placeTwips(TextDisplay, 240, 240, 10215, 4335);
    cmdSave = new QPushButton(tr("Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    ui::placeTwips(cmdSave, 240, 4680, 1455, 375);
    lblCurrentFile = new QLabel(this);
    lblCurrentFile->setObjectName(QStringLiteral("lblCurrentFile"));
    // The label stays hidden but holds the path that save() reads.
    ui::placeTwips(lblCurrentFile, 1920, 4800, 255, 135);
    lblCurrentFile->setTextFormat(Qt::PlainText); // a path, never markup
    lblCurrentFile->hide();

    m_keys = new ui::WindowKeys(this);
    m_keys->setCancelButton(cmdSave); // Esc anywhere in the window saves
    connect(cmdSave, &QPushButton::clicked, this, &KorvaneTestHelpEdit::save);
    ui::ActivationTracker::instance().add(this, [this] { activate(); });
}

KorvaneTestHelpEdit::~KorvaneTestHelpEdit()
{
    ui::ActivationTracker::instance().remove(this);
}

void KorvaneTestHelpEdit::tell(const QString &text)
{
    m_station.prompter->message(this,
                                {text, ui::ProgramTitle, ui::MsgIcon::None, ui::MsgButtons::Ok});
}

void KorvaneTestHelpEdit::activate()
{
    // The path and title are refreshed even when unsaved edits keep the file from being reloaded.
    const QString path = station::path(m_station.folder, station::helpFile);
    lblCurrentFile->setText(path);
    setWindowTitle(QStringLiteral("Help Edit  ") + path);
    // Edits not saved yet are kept rather than replaced by the file.
    if (TextDisplay->document()->isModified())
        return;
    load(path);
}

void KorvaneTestHelpEdit::load(const QString &path)
{
    const EditorRead read = readForEditor(path, EditorSizeLimit);
    switch (read.status) {
    case EditorRead::Status::TooLarge:
        // The status is recorded with no lines, and the encoding is left as it was; the box keeps
        // its text.
        remember(read);
        tell(tr("The file is too large to open."));
        return;
    case EditorRead::Status::Missing:
        remember(read);
        return; // the box keeps what it holds
    case EditorRead::Status::Unreadable:
        // No remember() call here: the earlier record stays, and save() reads the file again
        // anyway.
        return; // the box keeps what it holds; Save decides from the file as it is then
    case EditorRead::Status::Loaded:
        break;
    }
    remember(read);
    // The lines are joined with '\n'. Clearing the modified flag lets the next activation reload
    // from the file.
    TextDisplay->setPlainText(read.file.lines.join(QLatin1Char('\n')));
    TextDisplay->document()->setModified(false);
}

void KorvaneTestHelpEdit::remember(const EditorRead &read)
{
    m_loadedStatus = read.status;
    m_loadedLines = read.file.lines;
    if (read.status == EditorRead::Status::Loaded)
        m_encoding = read.file.encoding;
}

bool KorvaneTestHelpEdit::changedSinceLoad(const EditorRead &now) const
{
    // A file someone removed loses nothing when it is saved again.
    if (now.status == EditorRead::Status::Missing)
        return false;
    // Example: loaded while Missing, and the file now exists with lines. The statuses differ, so
    // the user is asked. The same lines with the same status pass without a question.
    return now.status != m_loadedStatus || now.file.lines != m_loadedLines;
}

// Their version replaces the box's text as one edit, so Ctrl+Z brings the user's text back.
void KorvaneTestHelpEdit::showOtherVersion(const EditorRead &now)
{
    remember(now);
    QTextCursor cursor(TextDisplay->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(now.file.lines.join(QLatin1Char('\n')));
    // The modified flag is cleared after their text is inserted. A later activation may then
    // reload, and the next save compares against their version, which remember() has just
    // recorded.
    TextDisplay->document()->setModified(false);
    TextDisplay->moveCursor(QTextCursor::Start);
}

bool KorvaneTestHelpEdit::confirmOverwrite(const QString &path, const EditorRead &now)
{
    // An unchanged or vanished file is written without asking.
    if (!changedSinceLoad(now))
        return true;
    const QString text =
        tr("The help file %1 was changed by someone else after it was loaded here.\n\n"
           "Yes: save the text shown here over their version.\n"
           "No: show their version first; Ctrl+Z then brings back the text shown here.\n"
           "Cancel: save nothing.")
            .arg(path);
    switch (m_station.prompter->message(
        this, {text, ui::ProgramTitle, ui::MsgIcon::Exclamation, ui::MsgButtons::YesNoCancel})) {
    case ui::MsgAnswer::Yes:
        return true;
    case ui::MsgAnswer::No:
        showOtherVersion(now);
        return false;
    // Cancel, or any other answer, saves nothing and leaves the box as it is.
    default:
        return false;
    }
}

QString KorvaneTestHelpEdit::boxText() const
{
    return ui::storedText(TextDisplay);
}

// Saving replaces the whole file, so it must not run over a file whose content the box
// cannot have held: one over the size limit or one that cannot be read.
bool KorvaneTestHelpEdit::mayReplace(const QString &path, const EditorRead &read)
{
    // Missing and Loaded pass. A missing file is simply created by the save.
    if (read.status == EditorRead::Status::TooLarge) {
        tell(tr("%1 is larger than %2 bytes, more than the editor loads, so saving would replace "
                "it with the text shown here. Nothing was saved.")
                 .arg(path)
                 .arg(EditorSizeLimit));
        return false;
    }
    if (read.status == EditorRead::Status::Unreadable) {
        tell(tr("The help file %1 cannot be read (%2), so saving would replace it with the "
                "text shown here. Nothing was saved.")
                 .arg(path, read.reason));
        return false;
    }
    return true;
}

void KorvaneTestHelpEdit::save()
{
    const QString path = lblCurrentFile->text();
    // The file is read again at save time, since it may have changed after the last activation.
    const EditorRead now = readForEditor(path, EditorSizeLimit);
    // mayReplace runs first, so a file that is too large or unreadable never reaches the overwrite
    // question.
    if (!mayReplace(path, now) || !confirmOverwrite(path, now))
        return;
    // m_encoding comes from the last successful load; writeHelpFile falls back to UTF-8 when the
    // text does not fit it.
    const QString error = writeHelpFile(path, boxText(), m_encoding);
    if (!error.isEmpty()) {
        // On failure the modified flag stays set, so the next activation keeps the box's text
        // instead of reloading.
        tell(tr("The help file %1 could not be saved: %2\nIt keeps its former content.")
                 .arg(path, error));
        return;
    }
    TextDisplay->document()->setModified(false);
    // Reading back records the lines and encoding as they are on disk. The next save then compares
    // against the file as written.
    remember(readForEditor(path, EditorSizeLimit)); // what was saved is what is loaded now
    setWindowTitle(savedCaption(path, m_station.clock()));
}

} // namespace help
