#pragma once

#include "app/KorvaneTest.h"
#include "gpib/BoardTable.h"
#include "gpib/SimulatedBoard.h"
#include "help/KorvaneHelp.h"
#include "help/KorvaneTestHelpEdit.h"
#include "records/TestRecord.h"
#include "ui/Prompter.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace testing {

// Answers message and input boxes from a script and remembers every box it was shown.
// Without a scripted answer a box is answered with its default button.
class ScriptedPrompter : public ui::Prompter
{
public:
    ui::MsgAnswer message(QWidget *parent, const ui::MessageSpec &spec) override;
    QString input(QWidget *parent, const QString &prompt, const QString &title) override;

    QList<ui::MsgAnswer> answers;
    QStringList inputs;
    QList<ui::MessageSpec> shown;
    QStringList prompts; // input box prompts
    std::function<void(const ui::MessageSpec &)> onMessage;

    QStringList texts() const;
};

// A station folder in a temporary directory with the files a running station needs.
class StationFolder
{
public:
    StationFolder();

    QString folder() const { return m_dir.path(); }
    QString path(const QString &name) const;
    QString databasePath() const { return path(QStringLiteral("Commands.db")); }

    void writeFile(const QString &name, const QByteArray &content) const;
    QByteArray readFile(const QString &name) const;
    // The eight lines of CommandsParams.ini, each written with CR LF.
    void writeParams(const QStringList &lines) const;
    void createDatabase(const QList<records::TestRecord> &rows) const;
    QList<records::TestRecord> storedRecords() const; // in stored order

private:
    QTemporaryDir m_dir;
};

// The main window on a station folder, with scripted boxes, a fixed clock and a simulated
// board standing in for every board index.
struct MainWindowFixture
{
    explicit MainWindowFixture(const QList<records::TestRecord> &rows = {},
                               const QStringList &params = defaultParams());
    ~MainWindowFixture();

    static QStringList defaultParams();
    void show(); // shows the window: its first activation runs

    template <typename T = QWidget> T *control(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QStringList logEntries() const;
    QStringList listedIds() const;
    void clickButton(const char *name);
    void selectTestId(const QString &id);
    // The help viewer through the Help label, and the editor through its Edit Help button;
    // null when the window did not become active.
    help::KorvaneHelp *openHelpViewer();
    help::KorvaneTestHelpEdit *openHelpEditor();

    StationFolder station;
    ScriptedPrompter prompter;
    QTime now{14, 5, 9};
    gpib::SimulatedBoard board;
    gpib::BoardTable boards;
    gpib::GpibBinding binding;
    std::unique_ptr<ui::KorvaneTest> window;
    int endedWith = -1;
};

} // namespace testing

namespace testing {
// The text of a one-line or multi-line box of the window.
QString box(const MainWindowFixture &f, const char *name);
// Replaces the text of a one-line or multi-line box by typing, as a user would.
void type(QWidget *box, const QString &text);

// Makes another window of the program active, as a second program window (a help window)
// would be, then makes `back` active again: the way back is an activation of `back`.
void returnFromAnotherProgramWindow(QWidget *back);

// While alive, no file of this process may grow past `bytes`: writes beyond fail as on a
// full disk, even for root, who ignores read-only folders.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();

private:
    long m_old = 0;
};

// While alive, the warnings logged in this process are kept here instead of going to
// standard error: "category: message", as Qt's default handler writes them there.
class LoggedWarnings
{
public:
    LoggedWarnings();
    ~LoggedWarnings();
    LoggedWarnings(const LoggedWarnings &) = delete;
    LoggedWarnings &operator=(const LoggedWarnings &) = delete;

    // The messages logged under `category`, in their order.
    QStringList under(const char *category) const;

private:
    QList<std::pair<QByteArray, QString>> m_lines;
    QtMessageHandler m_previous;
};
} // namespace testing
