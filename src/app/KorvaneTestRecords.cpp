// Test records: the bound boxes, the Test ID list, Add/Find and Delete.
#include "KorvaneTest.h"
#include "access/AccessRules.h"
#include "settings/FolderAdvice.h"

#include "records/PostgresDialect.h"
#include "records/ShownLocation.h"
#include "records/StoreFactory.h"

#include <QApplication>
#include <QFileInfo>

namespace ui {
namespace {

QString boxText(const QString &stored)
{
    QString text = stored;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A field longer than this (only a script or another program can store one) would take the
// window minutes and gigabytes to lay out: it is shown cut, with a mark saying so. A GPIB
// command line or a page of instructions is far shorter.
constexpr qsizetype ShownFieldLimit = 1 << 20;

QString shownText(const QString &stored, bool *cut)
{
    *cut = stored.size() > ShownFieldLimit;
    if (!*cut)
        return stored;
    return stored.left(ShownFieldLimit) +
           KorvaneTest::tr(" \u2026 [cut here: %1 more characters are stored. The field is too "
                           "long to show or edit in this window; Load Test sends it whole.]")
               .arg(stored.size() - ShownFieldLimit);
}

} // namespace

void KorvaneTest::showRecord()
{
    const records::TestRecord &record = m_datCommands.shown();
    setProgramText(txtTestId, shownText(record.CmdID, &m_shownCut[0]));
    setProgramText(txtCommand[0], shownText(record.CommandDetail0, &m_shownCut[1]));
    setProgramText(txtCommand[1], shownText(record.CommandDetail1, &m_shownCut[2]));
    txtTestInstructions->setProgramText(boxText(shownText(record.Instructions, &m_shownCut[3])));
    lockCutFields();
}

// A box showing a cut field takes no typing, so that nothing stores the cut text. With no
// test on show, typing in a record box would have nowhere to be stored: in Programmer mode
// the three boxes are disabled until a test is shown (a screen reader says so and Tab passes
// them). Operator mode keeps the command lines disabled and the instructions read-only.
void KorvaneTest::lockCutFields()
{
    txtTestId->setReadOnly(m_shownCut[0]);
    txtCommand[0]->setReadOnly(m_shownCut[1]);
    txtCommand[1]->setReadOnly(m_shownCut[2]);
    const bool operatorMode =
        cmdOperatorProgrammer->text() == modes::modeCaption(modes::AccessMode::Operator);
    txtTestInstructions->setReadOnly(m_shownCut[3] || operatorMode);
    const bool current = m_datCommands.hasCurrent();
    const bool commandsOn = current && !operatorMode;
    const bool instructionsOn = current || operatorMode;
    // A focused box disabled would pass the focus along the tab order, on to the confirm
    // button below the visible client area, where Space would click it unseen.
    QWidget *focused = focusWidget();
    const bool focusLost =
        (!commandsOn && (focused == txtCommand[0] || focused == txtCommand[1])) ||
        (!instructionsOn && focused == txtTestInstructions);
    for (LimitedLineEdit *command : txtCommand)
        command->setEnabled(commandsOn);
    txtTestInstructions->setEnabled(instructionsOn);
    if (focusLost)
        lstTestIDs->setFocus(Qt::OtherFocusReason);
}

void KorvaneTest::instructionsEdited()
{
    m_datCommands.edit(records::Field::Instructions, storedText(txtTestInstructions));
}

void KorvaneTest::databaseError(const QString &message)
{
    ask(message, ProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

// A table without its index cannot be used at all; anything else (a lock, a read-only
// file) is reported and the window goes on.
void KorvaneTest::lookupFailed(bool libraryUnusable, const QString &message)
{
    if (libraryUnusable)
        fatal(message);
    else
        databaseError(message);
}

// The engine's words alone ("database disk image is malformed") do not say which file. A
// server's messages name it already, and its URI is never repeated.
void KorvaneTest::databaseUnusable(const QString &path, const QString &error)
{
    if (records::PostgresDialect::isServerUri(path)) {
        fatal(error);
        return;
    }
    const QString shown = records::shownLocation(path);
    QString message = error.contains(shown)
                          ? error
                          : tr("The test database %1 cannot be used: %2").arg(shown, error);
    // What the engine cannot say: a planted entry beside the file, a folder closed to the user.
    message += station::databaseSideFilesAdvice(path);
    if (const QString advice = station::unwritableFolderAdvice(QFileInfo(path).absolutePath());
        !advice.isEmpty())
        message += QLatin1Char('\n') + advice;
    fatal(message);
}

bool KorvaneTest::OpenTestDatabase(const QString &path)
{
    // Typing kept at the user's choice stays in the boxes; the window keeps what it shows.
    if (!settlePending(Leave::Activation))
        return true;
    QByteArray stamp; // the library's change stamp, taken before the list is read
    if (showUnchanged(path, &stamp))
        return !m_ended;
    m_readStamp.clear();
    // Another path may name another engine: fresh cursors on the store it names. Nothing is
    // pending any more, so the old cursors have nothing left to write.
    const bool again = m_datCommands.store().path() == path;
    if (!again) {
        m_datCommandsChk = records::LookupCursor(records::makeTestStore(path));
        m_datCommands = records::BoundCursor(records::makeTestStore(path));
    }
    // The engine opens these entries beside the file itself: a FIFO there would stop the
    // first write for good, and anything but a file gives only "disk I/O error".
    if (!records::PostgresDialect::isServerUri(path)) {
        if (const QString planted = station::databaseSideFilesAdvice(path); !planted.isEmpty()) {
            fatal(tr("The test database %1 cannot be used:").arg(records::shownLocation(path)) +
                  planted);
            return false;
        }
    }
    // Each open reports its own error, never one left over from an earlier operation.
    if (!m_datCommandsChk.open(path))
        return openFailed(path, m_datCommandsChk.lastError(),
                          again && m_datCommandsChk.troublePasses());
    if (!m_datCommands.open(path))
        return openFailed(path, m_datCommands.lastError(), again && m_datCommands.troublePasses());
    // The list read before stays until the new one replaces it in one step (or a failed read
    // empties it): emptying it first would free every string twice as slowly.
    // Taken before the walk: a change made during it shows at the next activation. A
    // server's stamp is the library's own, whichever session read it, so the one just read
    // serves; a file's belongs to the connection, which the open may have made anew.
    if (stamp.isEmpty() || !records::PostgresDialect::isServerUri(path))
        stamp = m_datCommandsChk.changeStamp();
    if (fillTestIdList()) // the cursor was just opened on its first record
        m_readStamp = stamp;
    return !m_ended;
}

// A library this window has read before, now locked elsewhere or its server restarting:
// the window goes on with what it shows. Anything else ends the program.
bool KorvaneTest::openFailed(const QString &path, const QString &error, bool passes)
{
    if (!passes) {
        m_testIds->clear();
        databaseUnusable(path, error);
        return false;
    }
    lockCutFields(); // the read may have left the cursor without a test to store typing in
    databaseError(tr("The test library could not be read just now, so the Test ID list and "
                     "the boxes were not refreshed; they show the tests as read before. The "
                     "next return to this window tries again.\n%1")
                      .arg(error));
    return true;
}

// Nothing changed since the list was read: the screen a full read would give, without the
// read: the first stored record shown and nothing selected.
bool KorvaneTest::showUnchanged(const QString &path, QByteArray *stamp)
{
    if (m_readStamp.isEmpty() || m_datCommands.store().path() != path)
        return false;
    *stamp = m_datCommandsChk.changeStamp();
    if (*stamp != m_readStamp || !m_datCommands.moveFirst())
        return false;
    lstTestIDs->selectionModel()->clear();
    lstTestIDs->scrollToTop();
    showRecord();
    return true;
}

void KorvaneTest::RefreshTestIdList()
{
    if (!settlePending(Leave::Move))
        return;
    m_readStamp.clear();
    m_testIds->clear();
    if (!m_datCommands.refresh()) {
        showRecord();
        databaseError(m_datCommands.lastError());
        return;
    }
    fillTestIdList();
}

bool KorvaneTest::fillTestIdList()
{
    showRecord();
    auto ids = m_datCommands.walkIds();
    if (!ids) {
        m_testIds->clear();
        databaseError(m_datCommands.lastError());
        return false;
    }
    m_testIds->setIds(std::move(*ids)); // moved: a copy would be copied again as it is sorted
    return true;
}

records::SeekResult KorvaneTest::SeekTestId(const QString &id)
{
    if (!settlePending(Leave::Move))
        return records::SeekResult::Failed; // the user has been asked already
    const records::SeekResult result = m_datCommands.seek(id);
    if (result == records::SeekResult::Failed) {
        lookupFailed(m_datCommands.libraryUnusable(), m_datCommands.lastError());
        return result;
    }
    if (result == records::SeekResult::Found)
        showRecord();
    return result;
}

void KorvaneTest::testIdSelected(const QModelIndex &index)
{
    const QString id = index.data().toString();
    if (!index.isValid() || id.isEmpty())
        return;
    if (SeekTestId(id) != records::SeekResult::NotFound)
        return;
    if (ask(tr("Add New Record ?"), tr("Add New Record Yes/No"), MsgIcon::None,
            MsgButtons::YesNo) == MsgAnswer::Yes)
        addRecord(id, false);
}

void KorvaneTest::addRecord(const QString &id, bool refreshList)
{
    if (!settlePending(Leave::Move))
        return;
    if (!m_datCommands.addNew()) {
        databaseError(m_datCommands.lastError());
        return;
    }
    showRecord();
    setProgramText(txtTestId, id);
    m_datCommands.edit(records::Field::CmdID, id);
    // Storing leaves the cursor on the row it inserted (or on the test that held the ID
    // already); that row is shown by its key, never sought again by its Test ID, which
    // another test may match as well.
    const bool stored = settlePending(Leave::Move);
    showRecord();
    const std::optional<records::RowId> row = m_datCommands.currentRow();
    if (!stored || !row || !refreshList)
        return;
    RefreshTestIdList();
    if (!m_datCommands.moveToRow(*row))
        databaseError(m_datCommands.lastError());
    showRecord();
}

void KorvaneTest::addFind()
{
    const QString id = m_station.prompter->input(
        this, tr("Please Enter Test Reference to Add or Find."), tr("Test Reference Add/Find"));
    if (id.isEmpty())
        return;
    if (id.size() > records::TestIdLimit) {
        ask(tr("A Test ID has at most %1 characters; \"%2\" has %3. Nothing was added.")
                .arg(records::TestIdLimit)
                .arg(id)
                .arg(id.size()),
            tr("Test Reference Add/Find"), MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    const records::SeekResult lookup = m_datCommandsChk.seek(id);
    if (lookup == records::SeekResult::Failed) {
        lookupFailed(m_datCommandsChk.libraryUnusable(), m_datCommandsChk.lastError());
        return;
    }
    if (lookup == records::SeekResult::Found) {
        SeekTestId(id);
        return;
    }
    if (ask(tr("Add New Record ?"), tr("Add New Record Yes/No"), MsgIcon::None,
            MsgButtons::YesNo) == MsgAnswer::Yes)
        addRecord(id, true);
}

void KorvaneTest::deleteRecord()
{
    if (txtTestId->text().isEmpty())
        return;
    if (ask(tr("Do you really want to Delete this Record"), tr("Delete Record"), MsgIcon::None,
            MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;
    if (!settlePending(Leave::Move))
        return;
    const QString id = m_datCommands.read().CmdID;
    const records::WriteResult result = m_datCommands.deleteCurrent();
    if (result == records::WriteResult::Changed)
        RefreshTestIdList(); // leaves the bound cursor on the first stored record
    else
        deleteRefused(id, result);
}

// Nothing was deleted: say why and show the test or the table as it is now.
void KorvaneTest::deleteRefused(const QString &id, records::WriteResult result)
{
    if (result == records::WriteResult::Conflict) {
        databaseError(tr("Test \"%1\" was changed at another station after this window showed "
                         "it, so it was not deleted. The boxes now show it as stored.")
                          .arg(id));
        m_datCommands.takeTheirs();
        showRecord();
    } else if (result == records::WriteResult::Gone) {
        databaseError(tr("Test \"%1\" was removed or renamed at another station; nothing was "
                         "deleted. The Test ID list now shows the tests as stored.")
                          .arg(id));
        RefreshTestIdList();
    } else {
        databaseError(
            tr("Test \"%1\" could not be deleted:\n%2").arg(id, m_datCommands.lastError()));
    }
}

} // namespace ui
