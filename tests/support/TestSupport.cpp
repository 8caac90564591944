/*
 * Holds the helpers that the window tests share. A prompter records each dialog and answers from a
 * script. A station folder holds CommandsPos.ini, the params file and an SQLite database. A
 * fixture builds the main window over that folder: it overrides boards 0 to 9 with one board
 * object, and it reads the clock from its own now member, so tests set the time. The remaining
 * helpers switch windows, cap file sizes, collect warnings by category and type into text boxes.
 */
#include "TestSupport.h"

#include "records/Schema.h"
#include "settings/TextLines.h"
#include "ui/ActivationTracker.h"

#include <QAbstractItemView>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QVariant>

namespace testing {

ui::MsgAnswer ScriptedPrompter::message(QWidget *, const ui::MessageSpec &spec)
{
    shown.append(spec);
    // onMessage runs before an answer is chosen, so a callback can still append to answers for
    // this very message.
    if (onMessage)
        onMessage(spec);
    // Scripted answers are used in order. Once they run out, the buttons decide: Yes for YesNo,
    // Cancel where a Cancel button exists, and Ok otherwise.
    if (!answers.isEmpty())
        return answers.takeFirst();
    switch (spec.buttons) {
    case ui::MsgButtons::YesNo:
        return ui::MsgAnswer::Yes;
    case ui::MsgButtons::RetryDiscardCancel:
    case ui::MsgButtons::YesNoCancel:
        return ui::MsgAnswer::Cancel;
    default:
        return ui::MsgAnswer::Ok;
    }
}

QString ScriptedPrompter::input(QWidget *, const QString &prompt, const QString &)
{
    prompts.append(prompt);
    // Prompts beyond the scripted inputs get an empty string.
    return inputs.isEmpty() ? QString() : inputs.takeFirst();
}

QStringList ScriptedPrompter::texts() const
{
    QStringList out;
    for (const auto &spec : shown)
        out.append(spec.text);
    return out;
}

StationFolder::StationFolder()
{
    // Each folder starts with CommandsPos.ini naming the database path, with a CRLF at the end.
    writeFile(QStringLiteral("CommandsPos.ini"), databasePath().toLocal8Bit() + "\r\n");
}

QString StationFolder::path(const QString &name) const
{
    return m_dir.filePath(name);
}

void StationFolder::writeFile(const QString &name, const QByteArray &content) const
{
    QFile file(path(name));
    // Truncate keeps a rewrite from holding the tail of a longer earlier file. QVERIFY2 returns
    // only from this function, so the failure is recorded and the caller goes on.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    file.write(content);
}

QByteArray StationFolder::readFile(const QString &name) const
{
    QFile file(path(name));
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void StationFolder::writeParams(const QStringList &lines) const
{
    QList<QByteArray> bytes;
    // Each line is encoded in the local 8-bit encoding, and the lines are joined with CRLF.
    for (const QString &line : lines)
        bytes.append(line.toLocal8Bit());
    writeFile(QStringLiteral("CommandsParams.ini"), text::joinLinesCrLf(bytes));
}

void StationFolder::createDatabase(const QList<records::TestRecord> &rows) const
{
    QList<QStringList> values;
    for (const auto &r : rows)
        values.append({r.CmdID, r.CommandDetail0, r.CommandDetail1, r.Instructions});
    QString error;
    QVERIFY2(records::createDatabase(databasePath(), values, &error), qPrintable(error));
}

QList<records::TestRecord> StationFolder::storedRecords() const
{
    QList<records::TestRecord> rows;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(databasePath());
        db.open();
        // ORDER BY rowid gives the order in which SQLite stored the rows.
        QSqlQuery query(QStringLiteral("SELECT CmdID, CommandDetail0, CommandDetail1, "
                                       "Instructions FROM Commands ORDER BY rowid"),
                        db);
        while (query.next())
            rows.append({query.value(0).toString(), query.value(1).toString(),
                         query.value(2).toString(), query.value(3).toString()});
    }
    // The fixed name "peek" can be reused because the scope above has already closed its handles.
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return rows;
}

MainWindowFixture::MainWindowFixture(const QList<records::TestRecord> &rows,
                                     const QStringList &params)
    : boards(station.folder()), binding([this](int b) { return boards.driverFor(b); })
{
    station.createDatabase(rows);
    station.writeParams(params);
    // Board numbers 0 to 9 are all overridden with the fixture's one board, so whichever number a
    // test selects reaches that object.
    for (int b = 0; b < 10; ++b)
        boards.setOverride(b, &board);
    // The clock lambda reads now at each call, so a test moves time by assigning to now.
    window = std::make_unique<ui::KorvaneTest>(
        ui::Station{station.folder(), &prompter, [this] { return now; }, &binding, &boards});
    window->onEnded = [this](int code) { endedWith = code; };
}

MainWindowFixture::~MainWindowFixture()
{
    // The window is destroyed first, while the prompter, binding and board table it was given
    // still exist.
    window.reset();
}

QStringList MainWindowFixture::defaultParams()
{
    return {QStringLiteral("0"),      QStringLiteral("0"),  QStringLiteral("0"),
            QStringLiteral("1"),      QStringLiteral("2"),  QStringLiteral("3"),
            QStringLiteral("secret"), QStringLiteral(" 1 ")};
}

void MainWindowFixture::show()
{
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QStringList MainWindowFixture::logEntries() const
{
    QStringList out;
    for (int i = 0; i < window->actionsLog()->count(); ++i)
        out.append(window->actionsLog()->entry(i));
    return out;
}

QStringList MainWindowFixture::listedIds() const
{
    QStringList out;
    const auto *list = control<QListView>("lstTestIDs");
    for (int i = 0; i < list->model()->rowCount(); ++i)
        out.append(list->model()->index(i, 0).data().toString());
    return out;
}

void MainWindowFixture::clickButton(const char *name)
{
    auto *button = control<QPushButton>(name);
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void MainWindowFixture::selectTestId(const QString &id)
{
    auto *list = control<QListView>("lstTestIDs");
    // indexOf gives -1 for an ID that is not listed, and the check below reports that ID.
    const int row = static_cast<int>(listedIds().indexOf(id));
    QVERIFY2(row >= 0, qPrintable(id));
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    // Clicks the centre of the item's rectangle on the viewport, as a mouse would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

help::KorvaneHelp *MainWindowFixture::openHelpViewer()
{
    QTest::mouseClick(control("Help"), Qt::LeftButton);
    auto *viewer = window->helpViewer();
    // nullptr when no viewer appeared or it did not become active in time.
    return viewer && QTest::qWaitForWindowActive(viewer) ? viewer : nullptr;
}

help::KorvaneTestHelpEdit *MainWindowFixture::openHelpEditor()
{
    auto *viewer = openHelpViewer();
    if (!viewer)
        return nullptr;
    QTest::mouseClick(viewer->findChild<QPushButton *>("cmdEditHelp"), Qt::LeftButton);
    auto *editor = viewer->editor();
    return QTest::qWaitForWindowActive(editor) ? editor : nullptr;
}

} // namespace testing

#include <csignal>
#include <sys/resource.h>

namespace testing {

void returnFromAnotherProgramWindow(QWidget *back)
{
    // A second window, added to the activation tracker with an empty callback, takes the focus and
    // then hands it back. back thus goes through deactivation and activation again, and the window
    // is removed from the tracker before it goes out of scope.
    QWidget other;
    ui::ActivationTracker::instance().add(&other, [] {});
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    back->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(back));
    ui::ActivationTracker::instance().remove(&other);
}

FileSizeLimit::FileSizeLimit(long bytes)
{
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the old soft value is kept so the destructor can restore it.
    m_old = static_cast<long>(limit.rlim_cur);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_old);
    setrlimit(RLIMIT_FSIZE, &limit);
}

namespace {

// Points at the list of the LoggedWarnings that is collecting; the one pointer means only one can
// collect at a time.
QList<std::pair<QByteArray, QString>> *keptWarnings = nullptr;

void keepWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only warnings are kept, each with its category; other messages are dropped and not passed on
    // to the previous handler.
    if (keptWarnings && type == QtWarningMsg)
        keptWarnings->append({QByteArray(context.category), message});
}

} // namespace

LoggedWarnings::LoggedWarnings()
{
    keptWarnings = &m_lines;
    m_previous = qInstallMessageHandler(keepWarning);
}

LoggedWarnings::~LoggedWarnings()
{
    qInstallMessageHandler(m_previous);
    keptWarnings = nullptr;
}

QStringList LoggedWarnings::under(const char *category) const
{
    QStringList messages;
    for (const auto &[kept, message] : m_lines) {
        // The category is compared by its text, so the exact name must be given.
        if (kept == category)
            messages << message;
    }
    return messages;
}

} // namespace testing

namespace testing {

QString box(const MainWindowFixture &f, const char *name)
{
    // Tries a line edit of that name first, then a plain-text edit.
    if (auto *edit = f.control<QLineEdit>(name))
        return edit->text();
    return f.control<QPlainTextEdit>(name)->toPlainText();
}

void type(QWidget *box, const QString &text)
{
    box->setFocus();
    // Selecting all first makes the typed keys replace the old text.
    if (auto *edit = qobject_cast<QLineEdit *>(box))
        edit->selectAll();
    else
        static_cast<QPlainTextEdit *>(box)->selectAll();
    QTest::keyClicks(box, text);
}

} // namespace testing
