#include "KorvaneTest.h"

#include "ActionsLogAccessible.h"
#include "help/KorvaneHelp.h"
#include "records/StoreFactory.h"
#include "settings/Settings.h"
#include "ui/ActivationTracker.h"
#include "ui/ProgramIcon.h"

#include <QFontDatabase>
#include <QShortcut>
#include <cmath>
#include <future>

namespace ui {
namespace {

QFont windowFont()
{
    // MS Sans Serif where it exists; a close sans-serif face elsewhere. The face is chosen
    // here once, since every family Qt has to fall back from costs a font-matching pass.
    static const QString family =
        installedFamily({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial",
                         "DejaVu Sans"},
                        QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    QFont font(family);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

template <typename W> W *named(W *widget, const char *name, const QString &accessible = {})
{
    widget->setObjectName(QLatin1String(name));
    if (!accessible.isEmpty())
        widget->setAccessibleName(accessible);
    return widget;
}

// Each character shows as "*", whatever mask character the style would pick.
void maskWithStars(QLineEdit *box)
{
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

void colour(QWidget *widget, QPalette::ColorRole role, const QColor &value)
{
    QPalette palette = widget->palette();
    palette.setColor(role, value);
    widget->setPalette(palette);
}

// Relative luminance of an sRGB colour (WCAG 2 definition).
double luminance(const QColor &c)
{
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The active-border colour, behind white text: the palette's mid tone (#B8B8B8 in Qt's own
// palette, where white reads at 2:1) darkened until white on it reaches 4.5:1, the contrast
// small text needs to stay readable.
QColor activeBorderColour(const QPalette &palette)
{
    QColor c = palette.color(QPalette::Mid);
    while (1.05 / (luminance(c) + 0.05) < 4.5)
        c = c.darker(110);
    return c;
}

} // namespace

KorvaneTest::KorvaneTest(Station station)
    : m_station(std::move(station)), m_datCommands(records::makeTestStore(QString())),
      m_datCommandsChk(records::makeTestStore(QString()))
{
    // What the first activation needs and the controls do not is made on other threads
    // meanwhile: the SQL driver of the library (its plugin and client library loaded and
    // linked) and the icon's images. The path is read again, as it is, at each activation.
    if (const auto path = settings::readDatabasePath(m_station.folder); path.value)
        m_driverLoad = std::thread([library = *path.value] { records::loadDriverFor(library); });
    auto iconImages = std::async(std::launch::async, [] { return programIconImages(); });
    installAccessibleFactories(); // before anything asks how this window reads
    setObjectName(QStringLiteral("KorvaneTest"));
    setWindowTitle(QStringLiteral("Korvane Test"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(px(9225), px(4950));
    setFont(windowFont());
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);

    m_validation = new FocusValidation(this);
    m_keys = new WindowKeys(this);
    buildControls();
    // The password boxes have no typing limit; they too hold one line of any length.
    holdOneLine(txtPassword);
    holdOneLine(txtPasswordEntry);
    setTabOrderAsDesigned();
    connectHandlers();
    setWindowIcon(iconOf(iconImages.get()));

    // Load: the first driver call registers again, and every run starts with an empty log.
    if (m_station.binding)
        m_station.binding->resetRegistration();
    ClearActions();
    ActivationTracker::instance().add(this, [this] { activate(); });
}

KorvaneTest::~KorvaneTest()
{
    if (m_driverLoad.joinable())
        m_driverLoad.join();
    ActivationTracker::instance().remove(this);
}

help::KorvaneHelp *KorvaneTest::helpViewer() const
{
    return m_help.get();
}

void KorvaneTest::buildControls()
{
    ReadingsList = named(new ActionsLogView(this), "ReadingsList", tr("Actions"));
    ReadingsList->setToolTip(tr("Displays Command lines as loaded"));
    placeTwips(ReadingsList, 240, 240, 5775, 1200);
    Readings = named(new QLabel(tr("Actions"), this), "Readings");
    Readings->setAlignment(Qt::AlignCenter);
    colour(Readings, QPalette::WindowText, Qt::black);
    placeTwips(Readings, 240, 0, 5775, 255);

    buildInterfaceColumns();
    buildRecordRows();

    cmdLoadTest = named(new QPushButton(tr("Load Test"), this), "cmdLoadTest");
    cmdLoadTest->setToolTip(tr("Load Command Line data via selected interface"));
    placeTwips(cmdLoadTest, 4800, 1560, 1215, 375);
    cmdAddFind = named(new QPushButton(tr("Add/Find"), this), "cmdAddFind");
    cmdAddFind->setToolTip(tr("Add new test record or find an existing one"));
    placeTwips(cmdAddFind, 6480, 2400, 1095, 375);
    cmdDelete = named(new QPushButton(tr("Delete"), this), "cmdDelete");
    cmdDelete->setToolTip(tr("Delete Existing Record"));
    placeTwips(cmdDelete, 7800, 2400, 1095, 375);

    lstTestIDs = named(new TestIdListView(this), "lstTestIDs", tr("Test ID's"));
    lstTestIDs->setToolTip(tr("Existing Tests Id's to select"));
    // Item views do not offer their tool tip to readers as other controls do.
    lstTestIDs->setAccessibleDescription(lstTestIDs->toolTip());
    lstTestIDs->setUniformItemSizes(true);
    lstTestIDs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_testIds = new records::TestIdListModel(this);
    lstTestIDs->setModel(m_testIds);
    placeTwips(lstTestIDs, 6240, 240, 2775, 2010);
    Label[6] = named(new QLabel(tr("Test ID's"), this), "Label7");
    placeTwips(Label[6], 6240, 0, 975, 255);

    buildPasswordControls();

    chkCardInstalled = named(new TriStateCheckBox(tr("Card Installed"), this), "chkCardInstalled");
    chkCardInstalled->setTristate(true);
    chkCardInstalled->setLayoutDirection(Qt::RightToLeft); // caption left of the box
    chkCardInstalled->setToolTip(
        tr("Enables running of software for test without IEEE card installed"));
    placeTwips(chkCardInstalled, 240, 0, 1695, 255);

    Help = named(new ClickableLabel(tr("Help"), this), "Help", tr("Help"));
    Help->setFocusPolicy(Qt::NoFocus);
    Help->setAutoFillBackground(true);
    colour(Help, QPalette::Window, activeBorderColour(palette()));
    colour(Help, QPalette::WindowText, Qt::white);
    placeTwips(Help, 120, 4680, 495, 255);
}

void KorvaneTest::buildInterfaceColumns()
{
    static const char *selectors[] = {"ChkInt1", "ChkInt2", "ChkInt3"};
    static const char *boards[] = {"txtBI1", "txtBI2", "txtBI3"};
    static const char *addresses[] = {"txtPA1", "txtPA2", "txtPA3"};
    static const char *captions[] = {"Label1", "Label2", "Label3"};
    for (int i = 0; i < 3; ++i) {
        const int left = 1920 + 1080 * i;
        const QString column = tr("Interface %1").arg(i + 1);
        auto &chk = ChkInt[size_t(i)];
        chk = named(new QCheckBox(tr("Check%1").arg(i + 1), this), selectors[i], column);
        chk->setToolTip(tr("Select Interface to load Command line data"));
        chk->setChecked(i == 0);
        placeTwips(chk, left, 1800, 255, 255);
        Label[size_t(i)] = named(new QLabel(column, this), captions[i]);
        placeTwips(Label[size_t(i)], 1560 + 1080 * i, 1560, 1095, 255);
        auto &bi = txtBI[size_t(i)];
        bi = named(new LimitedLineEdit(1, this), boards[i], tr("Board Index, %1").arg(column));
        bi->setToolTip(tr("Board Index"));
        placeTwips(bi, left, 2160, 255, 285);
        auto &pa = txtPA[size_t(i)];
        pa = named(new LimitedLineEdit(1, this), addresses[i],
                   tr("Primary Address of Device, %1").arg(column));
        pa->setToolTip(tr("Primary Address of Device"));
        placeTwips(pa, left, 2520, 255, 285);
    }
    // The first selector stands out in the active-border colour with highlighted text.
    ChkInt[0]->setAutoFillBackground(true);
    colour(ChkInt[0], QPalette::Window, activeBorderColour(palette()));
    colour(ChkInt[0], QPalette::WindowText, palette().color(QPalette::HighlightedText));

    Label[3] = named(new QLabel(tr("Board Index"), this), "Label4");
    Label[3]->setAlignment(Qt::AlignCenter);
    placeTwips(Label[3], 240, 2160, 1575, 255);
    Label[4] = named(new QLabel(tr("Primary Address of Device"), this), "Label5");
    Label[4]->setAlignment(Qt::AlignCenter);
    Label[4]->setWordWrap(true);
    placeTwips(Label[4], 240, 2520, 1455, 495);
}

void KorvaneTest::buildRecordRows()
{
    txtCommand[0] = named(new LimitedLineEdit(records::CommandLimit, this), "txtCommand(0)",
                          tr("Command Line 1"));
    txtCommand[0]->setToolTip(tr("Command Line 1 to load"));
    placeTwips(txtCommand[0], 1560, 3360, 7455, 285);
    Label[5] = named(new QLabel(tr("Command Line 1"), this), "Label6");
    Label[5]->setAlignment(Qt::AlignCenter);
    placeTwips(Label[5], 120, 3360, 1455, 255);

    txtTestId = named(new LimitedLineEdit(records::TestIdLimit, this), "txtTestId", tr("Test ID"));
    txtTestId->setToolTip(tr("Test ID"));
    txtTestId->setEnabled(false);
    placeTwips(txtTestId, 1560, 3000, 4455, 285);
    Label[7] = named(new QLabel(tr("Test ID"), this), "Label8");
    Label[7]->setAlignment(Qt::AlignCenter);
    placeTwips(Label[7], 240, 3000, 1335, 255);

    Label[9] = named(new QLabel(tr("Test Instructions"), this), "Label10");
    Label[9]->setAlignment(Qt::AlignCenter);
    Label[9]->setWordWrap(true);
    placeTwips(Label[9], 240, 4200, 1335, 375);
    txtTestInstructions = named(new LimitedPlainTextEdit(records::InstructionsLimit, this),
                                "txtTestInstructions", tr("Test Instructions"));
    txtTestInstructions->setToolTip(tr("Instructions for Test Procedure"));
    txtTestInstructions->setTabChangesFocus(true);
    placeTwips(txtTestInstructions, 1560, 4080, 7455, 735);

    txtCommand[1] = named(new LimitedLineEdit(records::CommandLimit, this), "txtCommand(1)",
                          tr("Command Line 2"));
    txtCommand[1]->setToolTip(tr("Command Line 2 to load"));
    placeTwips(txtCommand[1], 1560, 3720, 7455, 285);
    Label[10] = named(new QLabel(tr("Command Line 2"), this), "Label11");
    Label[10]->setAlignment(Qt::AlignCenter);
    placeTwips(Label[10], 120, 3720, 1455, 255);
}

void KorvaneTest::buildPasswordControls()
{
    cmdOperatorProgrammer = named(new QPushButton(tr("Programmer"), this), "cmdOperatorProgrammer");
    // The tooltip names no password: a tooltip is read by anyone at the station.
    cmdOperatorProgrammer->setToolTip(tr("Select Programmer or User Mode"));
    placeTwips(cmdOperatorProgrammer, 240, 1560, 1215, 375);
    cmdChangePassword = named(new QPushButton(tr("Change Password"), this), "cmdChangePassword");
    cmdChangePassword->setToolTip(tr("Change Programmer Password"));
    placeTwips(cmdChangePassword, 6720, 2880, 1935, 375);

    txtPassword = named(new QLineEdit(this), "txtPassword", tr("Stored password"));
    maskWithStars(txtPassword);
    placeTwips(txtPassword, 4800, 2520, 1215, 285);
    txtPassword->hide();
    txtPasswordEntry = named(new QLineEdit(this), "txtPasswordEntry", tr("Please Enter Password"));
    maskWithStars(txtPasswordEntry);
    txtPasswordEntry->setToolTip(tr("Set password for Programmer"));
    placeTwips(txtPasswordEntry, 4800, 2520, 1215, 285);
    txtPasswordEntry->hide();
    Label[PasswordPrompt] = named(new QLabel(tr("Please Enter Password"), this), "Label9");
    Label[PasswordPrompt]->setAlignment(Qt::AlignCenter);
    Label[PasswordPrompt]->setWordWrap(true);
    placeTwips(Label[PasswordPrompt], 4680, 2040, 1455, 495);
    Label[PasswordPrompt]->hide();

    // Lies below the visible area: only Enter reaches it, while it is the default button.
    cmdEnterPassword = named(new QPushButton(tr("Enter Password"), this), "cmdEnterPassword");
    placeTwips(cmdEnterPassword, 960, 5520, 2415, 255);
}

void KorvaneTest::setTabOrderAsDesigned()
{
    const QList<QWidget *> order{ReadingsList,
                                 ChkInt[0],
                                 ChkInt[1],
                                 ChkInt[2],
                                 txtBI[0],
                                 txtBI[1],
                                 txtBI[2],
                                 txtPA[0],
                                 txtPA[1],
                                 txtPA[2],
                                 txtCommand[0],
                                 cmdLoadTest,
                                 cmdAddFind,
                                 cmdDelete,
                                 lstTestIDs,
                                 txtTestId,
                                 cmdOperatorProgrammer,
                                 cmdChangePassword,
                                 txtPassword,
                                 txtPasswordEntry,
                                 txtTestInstructions,
                                 cmdEnterPassword,
                                 txtCommand[1],
                                 chkCardInstalled};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
    for (QLabel *label : findChildren<QLabel *>())
        label->setFocusPolicy(Qt::NoFocus);
}

void KorvaneTest::connectHandlers()
{
    for (int i = 0; i < 3; ++i) {
        connect(ChkInt[size_t(i)], &QCheckBox::clicked, this, [this, i] { selectorClicked(i); });
        for (QLineEdit *box : {txtBI[size_t(i)], txtPA[size_t(i)]})
            m_validation->setValidator(box, [this, box] { return validateInterfaceBox(box); });
    }
    m_validation->setValidator(chkCardInstalled, [this] {
        SaveSettings();
        return true;
    });
    // A click that arrives while Load Test waits on the bus runs once it has ended.
    const auto whenFree = [this](void (KorvaneTest::*handler)()) {
        return [this, handler] {
            ActivationTracker::instance().runWhenFree(this,
                                                      [this, handler] { (this->*handler)(); });
        };
    };
    connect(cmdLoadTest, &QPushButton::clicked, this, whenFree(&KorvaneTest::LoadTest));
    connect(cmdAddFind, &QPushButton::clicked, this, whenFree(&KorvaneTest::addFind));
    connect(cmdDelete, &QPushButton::clicked, this, whenFree(&KorvaneTest::deleteRecord));
    connect(cmdOperatorProgrammer, &QPushButton::clicked, this,
            whenFree(&KorvaneTest::modeButtonClicked));
    connect(cmdEnterPassword, &QPushButton::clicked, this, whenFree(&KorvaneTest::confirmPassword));
    connect(cmdChangePassword, &QPushButton::clicked, this,
            whenFree(&KorvaneTest::changePasswordClicked));
    onMouseClick(txtPasswordEntry, [this] { passwordEntryClicked(); });
    onMouseClick(txtPassword, [this] { storedPasswordClicked(); });
    Help->onClick = [this] { showHelp(); };
    // The label never takes the focus, so keyboard users open the guide with F1, the desktop's
    // help key; like a click on the label it leaves the focus where it is.
    auto *helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(helpKey, &QShortcut::activated, this, &KorvaneTest::showHelp);
    Help->setAccessibleDescription(tr("Opens the guide (F1)"));

    for (int i = 0; i < 2; ++i) {
        const auto field = i == 0 ? records::Field::CommandDetail0 : records::Field::CommandDetail1;
        onUserText(txtCommand[size_t(i)],
                   [this, field](const QString &text) { m_datCommands.edit(field, text); });
    }
    txtTestInstructions->onUserEdit = [this] { instructionsEdited(); };
    // Selection, not the current item: the list makes its first row current when it takes
    // the focus, and that selects nothing.
    connect(lstTestIDs->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) {
                if (!selected.indexes().isEmpty())
                    testIdSelected(selected.indexes().first());
            });
    connect(lstTestIDs, &QListView::clicked, this, [this](const QModelIndex &index) {
        // A press that selected the item was handled already; a click on the selected
        // item chooses it again.
        if (!lstTestIDs->pressSelected())
            testIdSelected(index);
    });
}

} // namespace ui
