// Storing the typing of the shown test when the window leaves it, and the user's say
// whenever that cannot simply be done: the test was changed or removed at another station,
// or the database refused the write.
#include "KorvaneTest.h"

namespace ui {
namespace {

// Titles used in the conflict questions. Instructions, and any value the switch does not name,
// fall through to "the instructions".
QString fieldTitle(records::Field field)
{
    switch (field) {
    case records::Field::CmdID:
        return KorvaneTest::tr("the Test ID");
    case records::Field::CommandDetail0:
        return KorvaneTest::tr("command line 1");
    case records::Field::CommandDetail1:
        return KorvaneTest::tr("command line 2");
    case records::Field::Instructions:
        break;
    }
    return KorvaneTest::tr("the instructions");
}

QString fieldTitles(const QList<records::Field> &fields)
{
    QStringList titles;
    for (const records::Field field : fields)
        titles.append(fieldTitle(field));
    if (titles.isEmpty())
        return KorvaneTest::tr("the same fields");
    const QString last = titles.takeLast();
    return titles.isEmpty() ? last : KorvaneTest::tr("%1 and %2").arg(titles.join(", "), last);
}

// Explains the Retry, Discard and Cancel buttons for this kind of leave. Move, and any value the
// switch does not name, gets the "stay on this test" wording.
QString failureChoices(KorvaneTest::Leave leave)
{
    switch (leave) {
    case KorvaneTest::Leave::Close:
        return KorvaneTest::tr("Retry: try to store them again.\nDiscard: close the window "
                               "without storing them.\nCancel: keep the window open.");
    case KorvaneTest::Leave::Activation:
        return KorvaneTest::tr("Retry: try to store them again.\nDiscard: drop them.\nCancel: "
                               "keep them in the boxes; the Test ID list and the boxes are "
                               "then not refreshed.");
    case KorvaneTest::Leave::Move:
        break;
    }
    return KorvaneTest::tr("Retry: try to store them again.\nDiscard: drop them.\nCancel: keep "
                           "them in the boxes and stay on this test.");
}

} // namespace

// Loops until a store succeeds or the user settles the leave. Each Yes from askKeepMine,
// askStoreAsNew or askJoinTaken resets the cursor's pending state, and the next pass tries
// storePending again.
bool KorvaneTest::settlePending(Leave leave)
{
    for (;;) {
        switch (m_datCommands.storePending()) {
        case records::StoreResult::Stored:
            listAddedTest();
            return true;
        case records::StoreResult::Conflict:
            if (!askKeepMine()) // theirs is on show now; a move stops there to show it
                return leave != Leave::Move;
            break;
        case records::StoreResult::Gone:
            // A No has discarded the typing, so nothing is left pending and any leave may go on.
            if (!askStoreAsNew())
                return true;
            break;
        case records::StoreResult::IdTaken:
            if (!askJoinTaken()) // the stored test is on show now
                return leave != Leave::Move;
            break;
        case records::StoreResult::Failed: {
            const MsgAnswer answer = askAfterStoreFailure(leave);
            if (answer == MsgAnswer::Discard) {
                m_datCommands.discardPending();
                showRecord();
                return true;
            }
            // Cancel, or any answer that is neither Discard nor Retry, keeps the typing in the
            // boxes and stops the leave.
            if (answer != MsgAnswer::Retry)
                return false;
            break;
        }
        }
    }
}

// Yes marks the shown version to overwrite theirs, and settlePending's next pass stores it. No
// replaces the typing with their version and redraws the boxes.
bool KorvaneTest::askKeepMine()
{
    const QString text =
        tr("Another station changed %1 of test \"%2\" after this window showed it, and you "
           "changed it too.\n\nYes: store your version over theirs.\nNo: discard your changes "
           "and show the test as the other station stored it.")
            .arg(fieldTitles(m_datCommands.conflictingFields()), m_datCommands.read().CmdID);
    if (ask(text, ProgramTitle, MsgIcon::Exclamation, MsgButtons::YesNo) == MsgAnswer::Yes) {
        m_datCommands.keepMine();
        return true;
    }
    m_datCommands.takeTheirs();
    showRecord();
    return false;
}

bool KorvaneTest::askStoreAsNew()
{
    // The question names the ID as read, which is the one the other station removed or renamed.
    const QString id = m_datCommands.read().CmdID;
    const QString text =
        tr("Test \"%1\" was removed or renamed at another station after this window showed "
           "it, so your changes have no test to go to.\n\nYes: store the test as shown as a "
           "new test \"%1\".\nNo: discard your changes.")
            .arg(id);
    if (ask(text, ProgramTitle, MsgIcon::Exclamation, MsgButtons::YesNo) == MsgAnswer::Yes) {
        m_datCommands.storeAsNew();
        return true;
    }
    m_datCommands.discardPending();
    showRecord();
    return false;
}

// A new test whose Test ID another station stored first (as lookups compare IDs, letter
// case aside): never a second test beside it, which no lookup would ever reach.
bool KorvaneTest::askJoinTaken()
{
    // Copied rather than referenced, because joinTaken below changes what the cursor shows.
    const records::TestRecord &theirs = m_datCommands.theirs();
    const records::TestRecord mine = m_datCommands.shown();
    QList<records::Field> typed;
    for (const records::Field field : records::allFields) {
        const QString &value = records::fieldRef(mine, field);
        if (field != records::Field::CmdID &&
            value != records::fieldRef(m_datCommands.read(), field) &&
            value != records::fieldRef(theirs, field))
            typed.append(field);
    }
    // Moves the pending changes onto the test that holds the ID. That test is then either kept
    // with the typing (keepMine) or taken as stored (takeTheirs).
    m_datCommands.joinTaken();
    const QString told =
        tr("Test \"%1\" is stored already: another station stored it as \"%2\" before this "
           "window could store it as a new test.")
            .arg(mine.CmdID, theirs.CmdID);
    // Nothing typed differs from the stored test, so there is nothing to ask: the stored test is
    // shown and the user is only told.
    if (typed.isEmpty()) {
        m_datCommands.takeTheirs();
        showRecord();
        ask(told + tr(" The boxes show that test."), ProgramTitle, MsgIcon::Exclamation,
            MsgButtons::Ok);
        return false;
    }
    const QString text = told + tr("\n\nYes: store your %1 into that test.\nNo: discard "
                                   "your changes and show the test as stored.")
                                    .arg(fieldTitles(typed));
    if (ask(text, ProgramTitle, MsgIcon::Exclamation, MsgButtons::YesNo) == MsgAnswer::Yes) {
        m_datCommands.keepMine();
        return true;
    }
    m_datCommands.takeTheirs();
    showRecord();
    return false;
}

MsgAnswer KorvaneTest::askAfterStoreFailure(Leave leave)
{
    const QString text =
        tr("The changes to test \"%1\" could not be stored:\n%2\n\n%3")
            .arg(m_datCommands.shown().CmdID, m_datCommands.lastError(), failureChoices(leave));
    return ask(text, ProgramTitle, MsgIcon::Exclamation, MsgButtons::RetryDiscardCancel);
}

// A test stored later than the command that added it is not in the list yet.
void KorvaneTest::listAddedTest()
{
    // takeAddedId hands the ID over only once. The list is left alone when no test was added or
    // when its exact ID is already listed.
    const std::optional<QString> id = m_datCommands.takeAddedId();
    if (!id || m_testIds->ids().contains(*id))
        return;
    // setIds replaces the whole column, so the appended copy is handed over in one step.
    records::IdColumn ids = m_testIds->ids();
    ids.append(*id);
    m_testIds->setIds(std::move(ids));
}

} // namespace ui
