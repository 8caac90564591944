// Settings files, validation of the interface boxes, interface selector and access modes.
#include "KorvaneTest.h"
#include "settings/FolderAdvice.h"

#include "access/AccessRules.h"
#include "settings/Settings.h"
#include "settings/StationFiles.h"

namespace ui {
namespace {

// Maps the stored card state to the check box. 1 is checked, 2 is partly checked, and any other
// number (0 or out of range) is unchecked. cardState() maps it back, so a saved 2 reloads as 2 but
// a saved 7 is saved again as 0.
Qt::CheckState toCheckState(int cardState)
{
    return cardState == 1 ? Qt::Checked : cardState == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

} // namespace

std::optional<QString> KorvaneTest::ReadDatabasePath()
{
    const auto path = settings::readDatabasePath(m_station.folder);
    // On failure fatal() is called with the reason, and the empty optional is still returned to
    // the caller.
    if (!path.value)
        fatal(path.error);
    return path.value;
}

bool KorvaneTest::LoadSettings()
{
    const auto loaded = settings::readSettingsFile(m_station.folder);
    if (!loaded.value) {
        fatal(loaded.error);
        return false;
    }
    // The file as it was read is kept and handed back to saveSettings on every later save.
    m_settingsAsRead = loaded.value->asRead;
    const settings::StationSettings &values = loaded.value->values;
    // Three interface rows, each with a board index and a primary address, filled by position.
    for (size_t i = 0; i < 3; ++i) {
        setProgramText(txtBI[i], values.boardIndex[i]);
        setProgramText(txtPA[i], values.primaryAddress[i]);
    }
    setProgramText(txtPassword, values.password);
    chkCardInstalled->setCheckState(toCheckState(values.cardState));
    return true;
}

// Every box is read back here, so any save writes the current text of all three rows, the password
// and the card state, not only the box just edited.
void KorvaneTest::SaveSettings()
{
    settings::StationSettings values;
    for (size_t i = 0; i < 3; ++i) {
        values.boardIndex[i] = txtBI[i]->text();
        values.primaryAddress[i] = txtPA[i]->text();
    }
    values.password = txtPassword->text();
    values.cardState = cardState();
    const QString error = settings::saveSettings(m_station.folder, values, m_settingsAsRead);
    // An empty error means the file was saved.
    if (error.isEmpty())
        return;
    QString message =
        tr("The settings could not be saved to %1: %2\nThe file keeps its former content.")
            .arg(station::path(m_station.folder, station::paramsFile), error);
    // The folder advice is appended only when there is some.
    if (const QString advice = station::unwritableFolderAdvice(m_station.folder); !advice.isEmpty())
        message += QLatin1Char('\n') + advice;
    ask(message, ProgramTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

int KorvaneTest::cardState() const
{
    const Qt::CheckState state = chkCardInstalled->checkState();
    return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

// Numeric text saves all settings at once and accepts the box. Any other text shows a message and
// returns false, leaving the text as typed and nothing saved.
bool KorvaneTest::validateInterfaceBox(QLineEdit *box)
{
    if (settings::isNumeric(box->text())) {
        SaveSettings();
        return true;
    }
    ask(tr("Must be numeric"), tr("Error"), MsgIcon::None, MsgButtons::Ok);
    return false;
}

void KorvaneTest::selectorClicked(int index)
{
    // Unchecking a box returns here and leaves the other two as they are, so none may end up
    // checked. index must be 0 to 2, because it indexes ChkInt unchecked.
    if (!ChkInt[size_t(index)]->isChecked())
        return;
    for (int i = 0; i < 3; ++i) {
        if (i != index)
            ChkInt[size_t(i)]->setChecked(false);
    }
}

QList<QWidget *> KorvaneTest::programmerButtons() const
{
    return {cmdAddFind, cmdDelete, cmdChangePassword};
}

QList<QWidget *> KorvaneTest::programmerBoxes() const
{
    return {txtBI[0], txtBI[1], txtBI[2],      txtPA[0],
            txtPA[1], txtPA[2], txtCommand[0], txtCommand[1]};
}

void KorvaneTest::EnterOperatorMode()
{
    cmdOperatorProgrammer->setText(modes::modeCaption(modes::AccessMode::Operator));
    for (QWidget *button : programmerButtons())
        button->hide();
    for (QWidget *box : programmerBoxes())
        box->setEnabled(false);
    lockCutFields(); // the instructions box: enabled and read-only
    // The list grows to px(2985) where the hidden buttons were; programmer mode shrinks it back to
    // px(2010).
    lstTestIDs->resize(lstTestIDs->width(), px(2985));
}

// Hides a password box; the focus it held goes to the Test ID list, not on along the tab
// order, whose next stops may be a box about to be disabled and then the confirm button
// below the visible client area, where Space would click it unseen.
void KorvaneTest::hidePasswordBox(QWidget *box)
{
    if (box->hasFocus())
        lstTestIDs->setFocus(Qt::OtherFocusReason);
    box->hide();
}

void KorvaneTest::EnterProgrammerMode()
{
    hidePasswordBox(txtPasswordEntry);
    Label[PasswordPrompt]->hide();
    cmdOperatorProgrammer->setText(modes::modeCaption(modes::AccessMode::Programmer));
    for (QWidget *button : programmerButtons())
        button->show();
    for (QWidget *box : programmerBoxes())
        box->setEnabled(true);
    lockCutFields(); // the record boxes: writable while a test is on show and shown whole
    lstTestIDs->resize(lstTestIDs->width(), px(2010));
    // The typed password is cleared last, so it does not stay in the hidden box.
    txtPasswordEntry->clear();
}

void KorvaneTest::modeButtonClicked()
{
    // The button's own caption is the current mode. The operator caption opens the password
    // prompt, the programmer caption goes back to operator mode, and any other caption does
    // nothing.
    const QString caption = cmdOperatorProgrammer->text();
    if (caption == modes::modeCaption(modes::AccessMode::Operator)) {
        txtPasswordEntry->show();
        Label[PasswordPrompt]->show();
        m_validation->moveFocus(txtPasswordEntry);
        // Enter then presses the confirm button while the prompt is open.
        m_keys->setDefaultButton(cmdEnterPassword);
    } else if (caption == modes::modeCaption(modes::AccessMode::Programmer)) {
        EnterOperatorMode();
    }
}

void KorvaneTest::confirmPassword()
{
    // Which of the four outcomes applies is decided by modes::confirmAction from the typed and the
    // stored password.
    switch (modes::confirmAction(txtPasswordEntry->text(), txtPassword->text())) {
    case modes::ConfirmAction::Login:
        EnterProgrammerMode();
        break;
    case modes::ConfirmAction::RejectLogin:
        hidePasswordBox(txtPasswordEntry);
        Label[PasswordPrompt]->hide();
        txtPasswordEntry->clear();
        break;
    case modes::ConfirmAction::FinishChange:
        hidePasswordBox(txtPassword);
        Label[PasswordPrompt]->hide();
        // The new password typed into txtPassword is written to the settings file with the rest.
        SaveSettings();
        break;
    case modes::ConfirmAction::KeepChangeOpen:
        break;
    }
    // Reached after every outcome, KeepChangeOpen included, so Enter no longer presses confirm.
    m_keys->setDefaultButton(nullptr);
}

void KorvaneTest::passwordEntryClicked()
{
    if (modes::passwordMatches(txtPasswordEntry->text(), txtPassword->text())) {
        EnterProgrammerMode();
        return;
    }
    // On a mismatch the prompt is only hidden; the typed text stays in the box.
    txtPasswordEntry->hide();
    Label[PasswordPrompt]->hide();
}

void KorvaneTest::changePasswordClicked()
{
    // Nothing opens while the entry box holds the same text as the stored password.
    if (txtPasswordEntry->text() == txtPassword->text())
        return;
    txtPassword->show();
    Label[PasswordPrompt]->show();
    m_validation->moveFocus(txtPassword);
    m_keys->setDefaultButton(cmdEnterPassword);
}

void KorvaneTest::storedPasswordClicked()
{
    txtPassword->hide();
    Label[PasswordPrompt]->hide();
    SaveSettings();
}

} // namespace ui
