// Load Test, the activation sequence, help, and the end of the program.
#include "KorvaneTest.h"

#include "access/AccessRules.h"
#include "gpib/BoardTable.h"
#include "gpib/GpibLog.h"
#include "help/HelpText.h"
#include "help/KorvaneHelp.h"
#include "settings/StationFiles.h"
#include "ui/ActivationTracker.h"

#include <QCloseEvent>

namespace ui {

MsgAnswer KorvaneTest::ask(const QString &text, const QString &title, MsgIcon icon,
                           MsgButtons buttons)
{
    return m_station.prompter->message(this, {text, title, icon, buttons});
}

void KorvaneTest::ClearActions()
{
    ReadingsList->clear();
}

void KorvaneTest::activate()
{
    if (m_ended)
        return;
    const std::optional<QString> path = ReadDatabasePath();
    if (!path || !OpenTestDatabase(*path) || !LoadSettings())
        return;
    if (modes::mustEnterOperatorMode(txtPassword->text()))
        EnterOperatorMode();
}

void KorvaneTest::fatal(const QString &message)
{
    if (m_ended)
        return;
    m_ended = true;
    ask(message, ProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    // Typing in the shown test is kept where the database can still be reached.
    m_datCommands.storePending();
    // The exit status is set before the windows close, so that closing the last one cannot
    // end the program as a normal close would.
    if (onEnded)
        onEnded(1);
    if (m_help)
        m_help->closeAll();
    close();
}

void KorvaneTest::closeEvent(QCloseEvent *event)
{
    if (!m_ended && !settlePending(Leave::Close)) {
        event->ignore(); // the user chose to keep the typing and the window
        return;
    }
    event->accept();
}

void KorvaneTest::showHelp()
{
    // The marker is for other tools; failing to write it must not keep the guide closed.
    help::writeHelpMarker(station::path(m_station.folder, station::helpMarkerFile));
    if (!m_help)
        m_help = std::make_unique<help::KorvaneHelp>(m_station);
    m_help->showAndRaise();
}

void KorvaneTest::LoadTest()
{
    // Runs to its end: an activation arriving while it waits (a report on screen) runs after.
    const ActivationTracker::HandlerScope whole;
    gpib::LoadRequest request;
    for (size_t i = 0; i < 3; ++i) {
        request.selected[i] = ChkInt[i]->isChecked();
        request.boardText[i] = txtBI[i]->text();
        request.addressText[i] = txtPA[i]->text();
    }
    request.cardState = cardState();
    request.testId = txtTestId->text();
    // A box showing a cut line holds only its beginning; the stored line is sent whole.
    const records::TestRecord &shown = m_datCommands.shown();
    request.command0 = m_shownCut[1] ? shown.CommandDetail0 : txtCommand[0]->text();
    request.command1 = m_shownCut[2] ? shown.CommandDetail1 : txtCommand[1]->text();
    // Nothing is sent on a board table that cannot be read: the driver it names is unknown.
    if (m_station.boards) {
        if (const QString error = m_station.boards->reload(); !error.isEmpty()) {
            qCWarning(lcGpib).noquote() << error;
            ask(error, tr("Error"), MsgIcon::Exclamation, MsgButtons::Ok);
            return;
        }
    }
    gpib::LoadTest(request, *m_station.binding, *this);
}

void KorvaneTest::showNoInterface()
{
    ask(tr("Error No Interface set."), tr("Error"), MsgIcon::Exclamation, MsgButtons::Ok);
}

void KorvaneTest::insertLogEntryAtTop(const QString &entry)
{
    ReadingsList->insertAtTop(entry);
}

QString KorvaneTest::timeOfDay()
{
    return gpib::timeOfDayText(m_station.clock(), QLocale::system());
}

void KorvaneTest::showBadNumber(const QString &boxName, const QString &text)
{
    // Operators know the box by the name a screen reader says, not by its object name.
    const auto *box = findChild<QWidget *>(boxName);
    const QString shownName =
        box && !box->accessibleName().isEmpty() ? box->accessibleName() : boxName;
    ask(tr("%1 holds \"%2\", which is not a number from -32768 to 32767.\nNothing was sent; "
           "correct the value in the settings file CommandsParams.ini.")
            .arg(shownName, text),
        tr("Error"), MsgIcon::Exclamation, MsgButtons::Ok);
}

void KorvaneTest::showGpibReport(const QString &text)
{
    ask(text, tr("Error"), MsgIcon::Exclamation, MsgButtons::Ok);
}

void KorvaneTest::showDriverProblem(const QString &text)
{
    // The binding has logged it (korvane.gpib) for whoever set the station up from a terminal.
    ask(text, tr("Error"), MsgIcon::Exclamation, MsgButtons::Ok);
}

} // namespace ui
