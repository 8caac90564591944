// Input from outside the program, as anyone with access to the station folder or the database
// can shape it: special files at the fixed paths, files past their bounds, very long numbers,
// words and test IDs. Each must give a clear message or be handled in bounded work.
#include "TestSupport.h"
#include "gpib/BoardTable.h"
#include "gpib/LoadTest.h"
#include "help/HelpText.h"
#include "help/KorvaneHelp.h"
#include "help/KorvaneTestHelpEdit.h"
#include "records/SqliteDialect.h"
#include "records/TestIdList.h"
#include "settings/BoundedFile.h"
#include "settings/FolderFile.h"
#include "settings/Settings.h"

#include <QCollator>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using testing::MainWindowFixture;

namespace {

// The number checks as they were written before, as patterns; the scanners must agree.
bool patternNumeric(const QString &text)
{
    // Optional blanks and sign, then digits with an optional point and more digits, or a point
    // followed by at least one digit, then an optional exponent that needs a digit after e or E
    // and its sign, then blanks to the end. So "1.e5" and " .5e-3 " match while ".e5", "1e" and
    // "1e5 x" do not. Without the Unicode-properties option, \d and \s match only ASCII characters
    // here.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    return pattern.match(text).hasMatch();
}

// Returns the number at the start of the text, or 0.0 when none stands there. Unlike
// patternNumeric it ignores what follows, and it also takes d or D as the exponent letter. Trace:
// "1D-2x" captures "1D-2", which becomes "1e-2" and gives 0.01. "1e" captures only "1" because the
// exponent group needs a digit. "e5" and "x1" give 0.0.
double patternLeadingNumber(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)([eEdD][+-]?\d+)?))"));
    const auto match = number.match(text);
    if (!match.hasMatch())
        return 0.0;
    // Group 1 holds the sign and the number without the leading blanks, so " -.5" yields "-.5".
    QString digits = match.captured(1);
    digits.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    return digits.toDouble();
}

// Puts something other than a small regular file at `path`.
void makeSpecial(const QString &path, const QString &kind, qint64 oversize)
{
    // Clears any earlier entry so that mkfifo, link and mkdir below do not fail on an existing
    // name.
    QFile::remove(path);
    if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == "zero") {
        // A symbolic link: opening the path reads /dev/zero, which never reaches an end.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else {
        // Reached only by the oversize rows; the other kinds ignore the size argument.
        QFile file(path); // sparse: the size costs no disk
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(oversize));
    }
}

// Adds the kind column read by makeSpecial and the phrase the resulting message must contain. With
// withOversize false, the row where the entry is a regular file that is only too large is left
// out.
void addKinds(bool withOversize = true)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("FIFO") << "fifo"
                          << "named pipe (FIFO)";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "character device";
    QTest::newRow("folder") << "folder"
                            << "a folder";
    if (withOversize)
        QTest::newRow("oversize") << "oversize"
                                  << "larger than";
}

// Main window fixture with a single test record, plus helpers to open the help viewer and read
// back the rows of its list.
struct HelpFixture : MainWindowFixture
{
    HelpFixture() : MainWindowFixture({{"T1", "a", "b", ""}}) {}

    help::KorvaneHelp *openViewer()
    {
        QTest::mouseClick(control("Help"), Qt::LeftButton);
        auto *viewer = window->helpViewer();
        // Null when no viewer exists or it does not become active in time, so callers can QVERIFY
        // the result before using it.
        return viewer && QTest::qWaitForWindowActive(viewer) ? viewer : nullptr;
    }
    QStringList rows() const
    {
        QStringList out;
        // Reads the viewer's lstHelp list, so it must be called only after openViewer has
        // succeeded.
        const auto *list = window->helpViewer()->findChild<QListWidget *>("lstHelp");
        for (int i = 0; i < list->count(); ++i)
            out.append(list->item(i)->text());
        return out;
    }
};

// The cast comes before the shift so the value is computed in 64 bits: 10 << 30 is 10,737,418,240,
// past the range of int.
constexpr qint64 tenGigabytes = qint64(10) << 30;

} // namespace

// Each slot with a _data twin runs once per row the twin adds; the others run once.
class OutsideInputTest : public QObject
{
    Q_OBJECT

private slots:
    void databaseSideFilePlanted_data();
    void databaseSideFilePlanted();
    void numberChecksAgreeWithThePattern_data();
    void numberChecksAgreeWithThePattern();
    void numberChecksAgreeOnEveryCharacter();
    void longDigitRunsEndQuickly();
    void longDigitRunOnLineEight();
    void settingsFileAtStart_data();
    void settingsFileAtStart();
    void databasePathAtStart_data();
    void databasePathAtStart();
    void commandsAsAView();
    void boardTableAtLoad_data();
    void boardTableAtLoad();
    void boardTableValuesStayText_data();
    void boardTableValuesStayText();
    void driverTarget_data();
    void driverTarget();
    void helpFileInTheViewer_data();
    void helpFileInTheViewer();
    void helpViewerLineLimit();
    void helpFileInTheEditor_data();
    void helpFileInTheEditor();
    void helpMarker_data();
    void helpMarker();
    void longWordInInstructions_data();
    void longWordInInstructions();
    void longTestIdsSortAsWhole_data();
    void longTestIdsSortAsWhole();
    void simulatedBoardKeepsRecentCalls();
    void trafficLogOnAFifo();
    void trafficLogStartsAgainPastItsBound();
    void writeCutMidwaySaysWhy();
};

void OutsideInputTest::numberChecksAgreeWithThePattern_data()
{
    QTest::addColumn<QString>("text");
    // Covers blanks, lone signs and points, each exponent form including d and D, and junk around
    // or between numbers. It also covers non-ASCII digits and blanks, one of them outside the
    // Basic Multilingual Plane and so stored as a surrogate pair.
    const char16_t *const cases[] = {u"",
                                     u" ",
                                     u"7",
                                     u"+",
                                     u"-",
                                     u".",
                                     u"+.",
                                     u"-.5",
                                     u".5",
                                     u"5.",
                                     u"5.5",
                                     u"00",
                                     u"1e5",
                                     u"1e",
                                     u"1e+",
                                     u"1e+5",
                                     u"1E-5",
                                     u"1d5",
                                     u"1D-2",
                                     u"1ee5",
                                     u".e5",
                                     u"1.e5",
                                     u"e5",
                                     u" .5e-3 ",
                                     u" \t1 \r\n",
                                     u"1 2",
                                     u"1x",
                                     u"x1",
                                     u"--1",
                                     u"+-1",
                                     u"1..2",
                                     u"1.2.3",
                                     u"1e5e5",
                                     u"1e5.5",
                                     u"1e5 x",
                                     u"\u0663",
                                     u"1\u00a0",
                                     u"\u20001\u2000",
                                     u"\uff11",
                                     u"\U0001D7CF",
                                     u"1\U0001D7CF",
                                     u"\u0085 1",
                                     u"1\u2028",
                                     u"\u3000-2",
                                     u"12345678901234567890e-3",
                                     u"0x10",
                                     u"1,5"};
    for (const char16_t *text : cases) {
        const QString s = QString::fromUtf16(text);
        // Each row is named by its text in quotes, so every row, the empty one included, has a
        // visible and distinct name.
        QTest::newRow(qPrintable(QStringLiteral("\"%1\"").arg(s))) << s;
    }
    // Unpaired surrogates cannot be written in the literals above, so these rows build them from
    // single QChar values.
    const QChar high(char16_t(0xD800));
    const QChar low(char16_t(0xDC00));
    QTest::newRow("digit, lone high surrogate") << QString(QLatin1Char('1')) + high;
    QTest::newRow("lone high surrogate, digit") << QString(high) + QLatin1Char('1');
    QTest::newRow("lone low surrogate") << QString(low);
}

void OutsideInputTest::numberChecksAgreeWithThePattern()
{
    QFETCH(QString, text);
    // For every row, both the whole-text check and the leading number must agree with the pattern
    // versions above.
    QCOMPARE(settings::isNumeric(text), patternNumeric(text));
    QCOMPARE(gpib::leadingNumber(text), patternLeadingNumber(text));
}

void OutsideInputTest::numberChecksAgreeOnEveryCharacter()
{
    // Every code point in the places where a blank, a digit or a letter can stand.
    int disagreements = 0;
    // 0x110000 code points less the 2,048 surrogates leaves 1,112,064, each placed in four texts:
    // 4,448,256 comparisons of each check.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogate code points are no characters on their own; the lone-surrogate rows of the
        // data table cover them.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const QString c = QString::fromUcs4(&cp, 1);
        // The character alone, after a digit, before a digit, and between an exponent letter and
        // its digits.
        for (const QString &text : {c, "1" + c, c + "1", "1e" + c + "1"}) {
            if (settings::isNumeric(text) != patternNumeric(text) ||
                gpib::leadingNumber(text) != patternLeadingNumber(text)) {
                // Only the first four disagreements are printed, keeping the log short; the count
                // still covers all of them.
                if (++disagreements < 5)
                    qWarning("disagree on U+%04X in \"%s\"", unsigned(cp), qPrintable(text));
            }
        }
    }
    QCOMPARE(disagreements, 0);
}

void OutsideInputTest::longDigitRunsEndQuickly()
{
    // A backtracking pattern takes minutes on these; the scanners read each character once.
    const QString digits(1'000'000, QLatin1Char('7'));
    // A million digits. An x after them fails the whole-text check, blanks around them pass, and
    // an exponent letter with no digits after it fails.
    QVERIFY(!settings::isNumeric(digits + "x"));
    QVERIFY(settings::isNumeric(" " + digits + " "));
    QVERIFY(!settings::isNumeric("1." + digits + "e"));
    QCOMPARE(gpib::leadingNumber("0." + digits + "x"), (QStringLiteral("0.") + digits).toDouble());
    QCOMPARE(gpib::leadingNumber(digits + "e"), digits.toDouble());
}

void OutsideInputTest::longDigitRunOnLineEight()
{
    MainWindowFixture f({{"T1", "a", "b", ""}}, {"0", "0", "0", "1", "2", "3", "pw",
                                                 QString(60'000, QLatin1Char('1')) + "x"});
    f.window->show();
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.startsWith("Line 8 of the settings file"),
             qPrintable(f.prompter.shown[0].text.left(200)));
}

// Four rows for each of the two settings files; the oversize row expects the message to quote
// text::SettingsFileLimit.
void OutsideInputTest::settingsFileAtStart_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mentions");
    for (const char *file : {"CommandsParams.ini", "CommandsPos.ini"}) {
        const QString f = QString::fromLatin1(file);
        QTest::addRow("%s FIFO", file) << f << "fifo"
                                       << "named pipe (FIFO)";
        QTest::addRow("%s link to /dev/zero", file) << f << "zero"
                                                    << "character device";
        QTest::addRow("%s folder", file) << f << "folder"
                                         << "a folder";
        QTest::addRow("%s oversize", file)
            << f << "oversize"
            << QStringLiteral("larger than %1 bytes").arg(text::SettingsFileLimit);
    }
}

void OutsideInputTest::settingsFileAtStart()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    MainWindowFixture f({{"T1", "a", "b", ""}});
    // qint64(1) << 30 is 1 GiB, used only by the oversize row.
    makeSpecial(f.station.path(file), kind, qint64(1) << 30);
    f.window->show(); // the first activation reads both files
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    const QString text = f.prompter.shown[0].text;
    QVERIFY2(text.contains(f.station.path(file)) && text.contains("cannot be read") &&
                 text.contains(mentions),
             qPrintable(text));
}

void OutsideInputTest::databasePathAtStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("folder") << "folder"
                            << "is a folder, not a regular file";
    QTest::newRow("/dev/zero") << "zero"
                               << "is a character device, not a regular file";
    QTest::newRow("FIFO") << "fifo"
                          << "is a named pipe (FIFO), not a regular file";
    QTest::newRow("zero length") << "empty"
                                 << "is empty (0 bytes)";
}

void OutsideInputTest::databasePathAtStart()
{
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    MainWindowFixture f({{"T1", "a", "b", ""}});
    const QString target = f.station.path("named.db");
    // CommandsPos.ini names the database. For the character-device row it names /dev/zero
    // directly; otherwise it names named.db in the station folder, which is then made empty or
    // special.
    if (kind == "zero")
        f.station.writeFile("CommandsPos.ini", "/dev/zero\r\n");
    else
        f.station.writeFile("CommandsPos.ini", target.toLocal8Bit() + "\r\n");
    if (kind == "empty")
        f.station.writeFile("named.db", {});
    else if (kind != "zero")
        makeSpecial(target, kind, 0);
    f.window->show();
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    // The message must give the kind and name CommandsPos.ini, where the path came from.
    QVERIFY2(f.prompter.shown[0].text.contains(mentions), qPrintable(f.prompter.shown[0].text));
    QVERIFY2(f.prompter.shown[0].text.contains("CommandsPos.ini"),
             qPrintable(f.prompter.shown[0].text));
    if (kind == "empty") { // the program never makes a database of it
        QCOMPARE(QFileInfo(target).size(), 0);
        QVERIFY(!QFile::exists(target + "-wal"));
    }
}

// Replaces the Commands table by a view of the same name over the renamed table, through a
// separate connection named "view".
void OutsideInputTest::commandsAsAView()
{
    MainWindowFixture f({{"T1", "a", "b", ""}});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "view");
        db.setDatabaseName(f.station.databasePath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("ALTER TABLE Commands RENAME TO Stored"));
        QVERIFY(q.exec("CREATE VIEW Commands AS SELECT * FROM Stored"));
    }
    // The QSqlDatabase and QSqlQuery objects went out of scope with the block above; Qt warns when
    // a connection is removed while such objects still use it.
    QSqlDatabase::removeDatabase("view");
    f.window->show();
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("Commands is a view"),
             qPrintable(f.prompter.shown[0].text));
}

void OutsideInputTest::boardTableAtLoad_data()
{
    addKinds();
    // The table is parsed from a private copy; where none can be made it is unknown too.
    QTest::newRow("temporary folder full") << "full"
                                           << "temporary folder";
}

void OutsideInputTest::boardTableAtLoad()
{
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    MainWindowFixture f({{"T7", "*IDN?", "", ""}});
    f.show();
    // The full row writes a valid table, then keeps testing::FileSizeLimit alive only for the
    // click. So what it sets holds while Load Test runs and is gone before the checks.
    if (kind == "full") {
        f.station.writeFile("GpibBoards.ini", "[Board0]\nDriver=simulated\n");
        testing::FileSizeLimit full(1);
        f.clickButton("cmdLoadTest");
    } else {
        // Every other row replaces the table by a special entry, 1 GiB in size for the oversize
        // row.
        makeSpecial(f.station.path("GpibBoards.ini"), kind, qint64(1) << 30);
        f.clickButton("cmdLoadTest");
    }
    QCOMPARE(f.prompter.shown.size(), 1);
    const QString text = f.prompter.shown[0].text;
    QVERIFY2(text.contains("The board table " + f.station.path("GpibBoards.ini")) &&
                 text.contains(mentions),
             qPrintable(text));
    QVERIFY(f.board.calls().isEmpty()); // nothing sent on an unknown driver
}

// QSettings would build objects from values spelt @Variant(...) (a binary stream, images
// among them), @ByteArray(...) or @Rect(...); any spelling of one stops the load, naming the line.
void OutsideInputTest::boardTableValuesStayText_data()
{
    // line is the number of the line that the message must give for the first offending value.
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("line");
    // What QSettings itself writes for a value that is no text: a binary stream, escaped.
    QByteArray streamed;
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        {
            // The inner scope destroys the QSettings object, which writes its values to the file
            // before it is read back.
            QSettings ini(file.fileName(), QSettings::IniFormat);
            // A QColor is no text, so QSettings stores it as @Variant( followed by its escaped
            // binary stream.
            ini.setValue("Board0/Driver", QVariant::fromValue(QColor(Qt::red)));
        }
        QFile written(file.fileName()); // QSettings replaced the file: read it by name
        QVERIFY(written.open(QIODevice::ReadOnly));
        streamed = written.readAll();
    }
    // Guards the first row: without @Variant( in it, the row would not test what its name says.
    QVERIFY(streamed.contains("@Variant("));
    QTest::newRow("binary stream") << streamed << 2;
    QTest::newRow("in a list") << QByteArray("[Board0]\nDriver=simulated, @ByteArray(x)\n") << 2;
    QTest::newRow("escaped @") << QByteArray("[Board0]\n\nDriver=\\x40Rect(1 2 3 4)\n") << 3;
    QTest::newRow("quoted over a comment line")
        << QByteArray("[Board0]\nDriver=\"simulated\n;\", @Rect(1 2 3 4)\n") << 3;
    QTest::newRow("CR line ends") << QByteArray("[Board0]\rTimeout=300\rDriver=@Invalid()\r") << 3;
}

void OutsideInputTest::boardTableValuesStayText()
{
    QFETCH(QByteArray, table);
    QFETCH(int, line);
    MainWindowFixture f({{"T7", "*IDN?", "", ""}});
    f.show();
    f.station.writeFile("GpibBoards.ini", table);
    f.clickButton("cmdLoadTest");
    QCOMPARE(f.prompter.shown.size(), 1);
    const QString text = f.prompter.shown[0].text;
    QVERIFY2(text.contains("The board table " + f.station.path("GpibBoards.ini")) &&
                 text.contains(QStringLiteral("line %1 holds '@' or '\\'").arg(line)),
             qPrintable(text));
    QVERIFY(f.board.calls().isEmpty());
}

void OutsideInputTest::databaseSideFilePlanted_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("FIFO at -shm") << "-shm"
                                  << "fifo"
                                  << "a named pipe (FIFO)";
    QTest::newRow("link at -shm") << "-shm"
                                  << "link"
                                  << "a symbolic link";
    QTest::newRow("FIFO at -wal") << "-wal"
                                  << "fifo"
                                  << "a named pipe (FIFO)";
    QTest::newRow("link at -wal") << "-wal"
                                  << "link"
                                  << "a symbolic link";
    QTest::newRow("folder at -wal") << "-wal"
                                    << "folder"
                                    << "a folder";
}

// The engine opens these itself and says only "disk I/O error": the message names the entry.
void OutsideInputTest::databaseSideFilePlanted()
{
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    MainWindowFixture f({{"T7", "*IDN?", "", ""}});
    // The planted entry takes the name the engine uses for its shared-memory or write-ahead file
    // beside the database.
    const QString planted = f.station.databasePath() + suffix;
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0600), 0);
    else if (kind == "link")
        QVERIFY(QFile::link(f.station.path("elsewhere"), planted));
    else
        QVERIFY(QDir().mkdir(planted));
    f.show(); // a FIFO at -wal would take the first write and block it for good
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    const QString text = f.prompter.shown[0].text;
    // The message must name the planted path and its kind together, as in "<path> is a named pipe
    // (FIFO)".
    QVERIFY2(text.contains(planted + " is " + mentions), qPrintable(text));
}

void OutsideInputTest::driverTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("table"); // %1: the path of the special file
    // Each template is filled with the special file's path by arg before it is written.
    const QByteArray library = "[Board0]\nDriver=library\nLibrary=%1\n";
    const QByteArray serial = "[Board0]\nDriver=prologix\nPort=%1\nTimeout=500\n";
    for (const char *kind : {"fifo", "zero", "folder"}) {
        QTest::addRow("library, %s", kind) << kind << library;
        if (QByteArray(kind) != "zero") // a character device is what a serial port is
            QTest::addRow("serial port, %s", kind) << kind << serial;
    }
}

void OutsideInputTest::driverTarget()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, table);
    // A bare station folder and board table, with no main window.
    testing::StationFolder station;
    const QString target = station.path("target");
    makeSpecial(target, kind, 0);
    station.writeFile("GpibBoards.ini", QString::fromLatin1(table).arg(target).toLocal8Bit());
    gpib::BoardTable boards(station.folder());
    // A library must be a regular file: the table itself is refused, naming it.
    const QString refusal = boards.reload();
    // Only the library rows are refused at reload, naming the target in quotes. The serial rows
    // must reload with an empty refusal and fail later, at prepare.
    if (table.contains("Library="))
        QVERIFY2(refusal.contains("\"" + target + "\" is not loaded"), qPrintable(refusal));
    else
        QCOMPARE(refusal, QString());
    const gpib::CallStatus status = boards.driverFor(0).driver->prepare(); // never waits
    QVERIFY(status.failed());
    // Every row, refused at reload or not, must fail prepare with the error code gpib::ENEB.
    QCOMPARE(status.err, int(gpib::ENEB));
}

void OutsideInputTest::helpFileInTheViewer_data()
{
    addKinds();
}

void OutsideInputTest::helpFileInTheViewer()
{
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    // The help file is made special, or a sparse 10 GiB file, before the window shows; the viewer
    // must then hold a single row that says why.
    HelpFixture f;
    makeSpecial(f.station.path("KorvaneHelp.txt"), kind, tenGigabytes);
    f.show();
    QVERIFY(f.openViewer());
    const QStringList rows = f.rows();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].startsWith("The help file " + f.station.path("KorvaneHelp.txt") +
                                " cannot be shown") &&
                 rows[0].contains(mentions),
             qPrintable(rows[0]));
}

void OutsideInputTest::helpViewerLineLimit()
{
    HelpFixture f;
    // 70,000 lines holding 0 to 69,999, so row k of the viewer shows k.
    QByteArray many;
    for (int i = 0; i < 70'000; ++i)
        many += QByteArray::number(i) + "\n";
    f.station.writeFile("KorvaneHelp.txt", many);
    f.show();
    QVERIFY(f.openViewer());
    const QStringList rows = f.rows();
    // The viewer keeps help::ViewerLineLimit lines and adds one notice row. The last kept row
    // holds the limit less one because numbering starts at 0.
    QCOMPARE(rows.size(), help::ViewerLineLimit + 1);
    QCOMPARE(rows[help::ViewerLineLimit - 1], QString::number(help::ViewerLineLimit - 1));
    QVERIFY2(rows.last().contains("has more than 65536 lines; the rest is not shown"),
             qPrintable(rows.last()));
}

void OutsideInputTest::helpFileInTheEditor_data()
{
    addKinds();
}

void OutsideInputTest::helpFileInTheEditor()
{
    QFETCH(QString, kind);
    QFETCH(QString, mentions);
    HelpFixture f;
    const QString path = f.station.path("KorvaneHelp.txt");
    makeSpecial(path, kind, tenGigabytes);
    f.show();
    auto *viewer = f.openViewer();
    QVERIFY(viewer);
    // Opens the editor from the viewer and saves at once, so the save meets the special or
    // oversize file.
    QTest::mouseClick(viewer->findChild<QPushButton *>("cmdEditHelp"), Qt::LeftButton);
    auto *editor = viewer->editor();
    QVERIFY(QTest::qWaitForWindowActive(editor));
    QTest::mouseClick(editor->findChild<QPushButton *>("cmdSave"), Qt::LeftButton);
    // All messages shown are joined, so the checks do not depend on how many there were or in
    // which order they came.
    const QString said = f.prompter.texts().join("\n");
    if (kind == "oversize")
        QVERIFY2(said.contains("The file is too large to open.") &&
                     said.contains("Nothing was saved"),
                 qPrintable(said));
    else
        QVERIFY2(said.contains(path + " cannot be read (it is") && said.contains(mentions) &&
                     said.contains("Nothing was saved"),
                 qPrintable(said));
    QFileInfo after(path);
    // Only the oversize entry is a regular file to begin with. For every other kind this shows the
    // save did not replace the entry with a regular file; QFileInfo::isFile follows the link to
    // /dev/zero and so gives false.
    QCOMPARE(after.isFile() && !after.isSymLink(), kind == "oversize");
}

void OutsideInputTest::helpMarker_data()
{
    // No oversize row: the marker gets size 0 here, so that row would only be an empty regular
    // file.
    addKinds(false);
}

void OutsideInputTest::helpMarker()
{
    QFETCH(QString, kind);
    HelpFixture f;
    const QString marker = f.station.path("HelpModuleItem.ini");
    makeSpecial(marker, kind, 0);
    f.station.writeFile("KorvaneHelp.txt", "line\r\n");
    f.show();
    QVERIFY(f.openViewer()); // the guide opens though its marker cannot be written
    // The CR LF ending does not appear in the row.
    QCOMPARE(f.rows(), QStringList({"line"}));
    const QFileInfo after(marker);
    // The marker entries stay as they were: the link remains a link, the folder a folder.
    QCOMPARE(after.isSymLink(), kind == "zero");
    QCOMPARE(after.isDir(), kind == "folder");
}

void OutsideInputTest::longWordInInstructions_data()
{
    QTest::addColumn<QString>("word");
    QTest::newRow("letters") << QString(200'000, QLatin1Char('w'));
    // No-break spaces join a text into one word as far as line breaking goes.
    QString joined;
    // Even places hold x and odd ones a no-break space: 100,000 characters with no ordinary blank.
    for (int i = 0; i < 100'000; ++i)
        joined += i % 2 ? QChar(QChar::Nbsp) : QLatin1Char('x');
    QTest::newRow("joined by no-break spaces") << joined;
}

void OutsideInputTest::longWordInInstructions()
{
    // Laying out 200,000 characters without a blank took seconds when breaking only at
    // blanks, growing with the square of the length.
    QFETCH(QString, word);
    const QString words = QStringLiteral("short words only here");
    MainWindowFixture f({{"LONG", "a", "b", word}, {"SHORT", "a", "b", words}});
    f.show();
    f.selectTestId("LONG");
    auto *box = f.control<QPlainTextEdit>("txtTestInstructions");
    // toRawText keeps the no-break spaces, which toPlainText would give back as ordinary spaces.
    QCOMPARE(box->document()->toRawText(), word); // shown whole, never cut
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAnywhere);
    f.selectTestId("SHORT");
    QCOMPARE(box->toPlainText(), words);
    // The short record's instructions switch the box back to word-boundary wrapping.
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Leaving LONG stored it, and the first stored record must keep the word whole.
    QCOMPARE(f.station.storedRecords()[0].Instructions, word);
}

void OutsideInputTest::longTestIdsSortAsWhole_data()
{
    QTest::addColumn<QStringList>("ids");
    const QString x254(254, QLatin1Char('x'));
    // The first four differ only after 254 shared x's, in their tails; "x" is a prefix of all of
    // them.
    QTest::newRow("numbers across the keyed length")
        << QStringList{x254 + "100", x254 + "99", x254 + "9", "x", x254 + "99a"};
    QTest::newRow("accent against a later letter") << QStringList{
        "c\u00f4te" + QString(300, QLatin1Char('a')), "cote" + QString(300, QLatin1Char('a')) + "b",
        "c\u00f4te", "cote", "COTE" + QString(300, QLatin1Char('a'))};
    QTest::newRow("long common part, end differs") << QStringList{
        QString(5000, QLatin1Char('q')) + "2", QString(5000, QLatin1Char('q')) + "10", "q",
        QString(5000, QLatin1Char('Q')) + "1"};
}

void OutsideInputTest::longTestIdsSortAsWhole()
{
    QFETCH(QStringList, ids);
    const QCollator collator = records::testIdCollator();
    QStringList expected = ids;
    // The expected order is a stable sort of the whole strings with the same collator, so ids that
    // compare equal keep their input order; sortTestIds must give exactly that order.
    std::stable_sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
    records::sortTestIds(ids, collator);
    QCOMPARE(ids, expected);
}

void OutsideInputTest::simulatedBoardKeepsRecentCalls()
{
    gpib::SimulatedBoard board;
    // 500 calls more than the board remembers.
    const qsizetype total = gpib::SimulatedBoard::CallMemory + 500;
    for (qsizetype i = 0; i < total; ++i)
        board.send(0, 5, QByteArray::number(i), 1, std::chrono::milliseconds(100));
    QCOMPARE(board.calls().size(), gpib::SimulatedBoard::CallMemory);
    // The oldest 500 calls, data 0 to 499, have been dropped, so the first call kept is 500 and
    // the last is total - 1.
    QCOMPARE(board.calls().first().data, QByteArray::number(500));
    QCOMPARE(board.calls().last().data, QByteArray::number(total - 1));
}

void OutsideInputTest::trafficLogOnAFifo()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("GpibTraffic.log");
    makeSpecial(log, "fifo", 0);
    gpib::SimulatedBoard board;
    board.setTrafficFile(log);
    QVERIFY(!board.sendIfc(0, std::chrono::milliseconds(100)).failed()); // returns, unblocked
    // The FIFO is still there, and no regular file took its place.
    QVERIFY(!QFileInfo(log).isFile());
}

void OutsideInputTest::trafficLogStartsAgainPastItsBound()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("GpibTraffic.log");
    {
        QFile full(log);
        // A sparse file one byte past the traffic log bound.
        QVERIFY(full.open(QIODevice::WriteOnly) &&
                full.resize(gpib::SimulatedBoard::TrafficLogLimit + 1));
    }
    gpib::SimulatedBoard board;
    board.setTrafficFile(log);
    board.send(0, 5, "*IDN?", 1, std::chrono::milliseconds(100));
    // The first send moves the full log to .old unchanged and starts a new log.
    QCOMPARE(QFileInfo(log + ".old").size(), gpib::SimulatedBoard::TrafficLogLimit + 1);
    QFile fresh(log);
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    const QByteArray lines = fresh.readAll();
    // The new log holds one line, for the single send.
    QCOMPARE(lines.count('\n'), 1);
    QVERIFY2(lines.contains("Send address 5 count 5 eot 1 data \"*IDN?\""), lines.constData());
}

void OutsideInputTest::writeCutMidwaySaysWhy()
{
    // A file size limit reached inside one write: the system takes the first bytes, and the
    // reason given is its refusal of the rest, not whatever error came before.
    QTemporaryDir dir;
    const QString path = dir.filePath("HelpModuleItem.ini");
    // The current limits are saved so they can be put back.
    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Ten bytes: the text is longer, so the write reaches the limit partway.
    small.rlim_cur = 10;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    // Cleared so an errno left from earlier cannot be mistaken for the reason.
    errno = 0;
    const QString reason = station::writeInFolder(dir.path(), "HelpModuleItem.ini",
                                                  "*** Korvane Test Guide ***\r\n",
                                                  station::OpenFor::Replace);
    // The limit and the handler are restored before any check, because a failing QCOMPARE returns
    // from the test at once and would leave them in force.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(reason, qt_error_string(EFBIG));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The system took the first ten bytes, "*** Korvan", before refusing the rest.
    QCOMPARE(written.readAll(), QByteArray("*** Korvan"));
}

QTEST_MAIN(OutsideInputTest)
#include "test_outside_input.moc"
