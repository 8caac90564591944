#pragma once

#include "ActionsLogView.h"
#include "TestIdListView.h"
#include "gpib/LoadTest.h"
#include "records/Cursors.h"
#include "records/TestIdList.h"
#include "settings/TextCodec.h"
#include "ui/Controls.h"
#include "ui/Station.h"
#include "ui/WindowInput.h"

#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <array>
#include <memory>
#include <optional>
#include <thread>

namespace help {
class KorvaneHelp;
}

namespace ui {

// The main window. Its controls are the program's state: the settings, the password, the
// access mode, the record on show and the Actions log live in them and nowhere else.
class KorvaneTest : public QWidget, private gpib::LoadTestHost
{
    Q_OBJECT

public:
    explicit KorvaneTest(Station station);
    ~KorvaneTest() override;

    // How the window leaves the shown test, which decides what the user may choose when
    // its changes cannot be stored.
    enum class Leave { Move, Close, Activation };

    // Called with the exit status when a fatal error has ended the program.
    std::function<void(int)> onEnded;
    bool ended() const { return m_ended; }

    // Routines shared by the handlers, named as the station's documentation names them.
    void ClearActions();
    std::optional<QString> ReadDatabasePath();
    bool OpenTestDatabase(const QString &path);
    bool LoadSettings();
    void SaveSettings();
    void RefreshTestIdList();
    records::SeekResult SeekTestId(const QString &id);
    void EnterOperatorMode();
    void EnterProgrammerMode();
    void LoadTest();

    ActionsLogView *actionsLog() const { return ReadingsList; }
    help::KorvaneHelp *helpViewer() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // construction (KorvaneTest.cpp)
    void buildControls();
    void buildInterfaceColumns();
    void buildRecordRows();
    void buildPasswordControls();
    void setTabOrderAsDesigned();
    void connectHandlers();

    // which record boxes take typing: not a cut field, not with no test on show
    // (KorvaneTestRecords.cpp)
    void lockCutFields();
    void hidePasswordBox(QWidget *box);

    // activation and end (KorvaneTestLoad.cpp)
    void activate();
    void fatal(const QString &message);
    void showHelp();

    // records (KorvaneTestRecords.cpp)
    void showRecord();
    bool fillTestIdList(); // walks the table; the bound cursor stays where it is
    bool showUnchanged(const QString &path, QByteArray *stamp);
    void databaseError(const QString &message);
    void databaseUnusable(const QString &path, const QString &error);
    bool openFailed(const QString &path, const QString &error, bool passes);
    void lookupFailed(bool libraryUnusable, const QString &message);

    // storing on leave (KorvaneTestPending.cpp); true when the leave may go on
    bool settlePending(Leave leave);
    bool askKeepMine();   // true: store again over the other station's version
    bool askStoreAsNew(); // true: store again as a new test
    bool askJoinTaken();  // true: store again over the test that holds the Test ID
    MsgAnswer askAfterStoreFailure(Leave leave);
    void listAddedTest();
    void testIdSelected(const QModelIndex &index);
    void addFind();
    void deleteRecord();
    void deleteRefused(const QString &id, records::WriteResult result);
    void addRecord(const QString &id, bool refreshList);
    void instructionsEdited();

    // settings and access (KorvaneTestSettings.cpp)
    bool validateInterfaceBox(QLineEdit *box);
    int cardState() const; // 0 unchecked, 1 checked, 2 greyed, as the settings file holds it
    QList<QWidget *> programmerButtons() const; // shown in Programmer mode only
    QList<QWidget *> programmerBoxes() const;   // enabled in Programmer mode only
    void selectorClicked(int index);
    void modeButtonClicked();
    void confirmPassword();
    void passwordEntryClicked();
    void changePasswordClicked();
    void storedPasswordClicked();

    MsgAnswer ask(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons);

    // LoadTestHost
    void showNoInterface() override;
    void insertLogEntryAtTop(const QString &entry) override;
    QString timeOfDay() override;
    void showBadNumber(const QString &boxName, const QString &text) override;
    void showGpibReport(const QString &text) override;
    void showDriverProblem(const QString &text) override;

    Station m_station;
    FocusValidation *m_validation = nullptr;
    WindowKeys *m_keys = nullptr;
    records::BoundCursor m_datCommands;
    records::LookupCursor m_datCommandsChk;
    records::TestIdListModel *m_testIds = nullptr;
    // The library's change stamp when the list was last read; empty when the list is not
    // known to match the library.
    QByteArray m_readStamp;
    std::unique_ptr<help::KorvaneHelp> m_help;
    std::thread m_driverLoad; // loads the library's SQL driver while the window is built
    bool m_ended = false;
    bool m_showingRecord = false;
    // Fields of the test on show too long to show whole (Test ID, line 1, line 2,
    // instructions): shown cut and locked, so the cut text is never stored.
    std::array<bool, 4> m_shownCut{};
    text::LineFile m_settingsAsRead; // CommandsParams.ini as last read, for byte-exact saves

    ActionsLogView *ReadingsList = nullptr;
    QLabel *Readings = nullptr;
    std::array<QCheckBox *, 3> ChkInt{};
    std::array<QLabel *, 11> Label{};           // Label1 .. Label11 at 0 .. 10
    static constexpr size_t PasswordPrompt = 8; // Label9, "Please Enter Password"
    std::array<LimitedLineEdit *, 3> txtBI{};
    std::array<LimitedLineEdit *, 3> txtPA{};
    std::array<LimitedLineEdit *, 2> txtCommand{};
    QPushButton *cmdLoadTest = nullptr;
    QPushButton *cmdAddFind = nullptr;
    QPushButton *cmdDelete = nullptr;
    TestIdListView *lstTestIDs = nullptr;
    LimitedLineEdit *txtTestId = nullptr;
    QPushButton *cmdOperatorProgrammer = nullptr;
    QPushButton *cmdChangePassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QLineEdit *txtPasswordEntry = nullptr;
    LimitedPlainTextEdit *txtTestInstructions = nullptr;
    QPushButton *cmdEnterPassword = nullptr;
    TriStateCheckBox *chkCardInstalled = nullptr;
    ClickableLabel *Help = nullptr;
};

} // namespace ui
