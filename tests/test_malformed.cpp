// Damaged files at the station, met by the real program in a process of its own: a test
// database that is truncated, overwritten with random bytes or no database at all, and
// settings and help files with NUL bytes, a 10 MB line, invalid UTF-8 or no line end. The
// program either works or says what is wrong (and stops only where that is fatal: settings
// and the database at activation); it never crashes and never hangs.
#include "TestSupport.h"
#include "app/Program.h"

#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

namespace {

// Prints each message box the program shows, with its length, and closes it.
void closeBoxes()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    QString text = box->text().left(200) + " ... " + box->text().right(200);
    text.replace(QChar(0), QStringLiteral("<NUL>"))
        .replace(QLatin1Char('\n'), QLatin1String(" / "));
    std::fprintf(stderr, "box: %s | %s | %lld characters\n", qPrintable(box->windowTitle()),
                 qPrintable(text), qint64(box->text().size()));
    box->close();
}

// The program with its real message boxes, each closed once shown; with "help" it opens the
// help viewer and editor and prints what they hold. Then it closes its windows as a user
// would.
int runChild(const QString &folder, bool openHelp)
{
    ui::QtPrompter prompter;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closeBoxes);
    closer.start(100);
    QTimer::singleShot(500, [openHelp] {
        ui::KorvaneTest *window = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("KorvaneTest") && w->isVisible())
                window = static_cast<ui::KorvaneTest *>(w);
        }
        if (openHelp && window) {
            QTest::mouseClick(window->findChild<QWidget *>("Help"), Qt::LeftButton);
            auto *viewer = window->helpViewer();
            QTest::mouseClick(viewer->findChild<QWidget *>("cmdEditHelp"), Qt::LeftButton);
            const auto *rows = viewer->findChild<QListWidget *>("lstHelp");
            const auto *text = viewer->editor()->findChild<QPlainTextEdit *>("TextDisplay");
            std::fprintf(
                stderr, "help: %d rows, %lld characters in the first, %lld in the editor\n",
                int(rows->count()), rows->count() ? qint64(rows->item(0)->text().size()) : 0,
                qint64(text->toPlainText().size()));
        }
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
    });
    return ui::runKorvaneTest(folder, prompter);
}

template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1); // NUL bytes included
}

QByteArray sampleDatabase(const testing::StationFolder &station)
{
    QList<records::TestRecord> rows;
    for (int i = 0; i < 300; ++i)
        rows.append({QStringLiteral("T%1").arg(i), "*IDN?", "VOLT 1", QString(150, 'i')});
    station.createDatabase(rows);
    return station.readFile("Commands.db");
}

// Every page after the first (which holds the header and the table's definition) overwritten
// with random bytes, the same ones at every run.
QByteArray randomPages(QByteArray bytes)
{
    QRandomGenerator random(1234);
    for (qsizetype i = 4096; i < bytes.size(); ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

} // namespace

class MalformedTest : public QObject
{
    Q_OBJECT

private slots:
    void damagedFiles_data();
    void damagedFiles();
};

void MalformedTest::damagedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // for the database: how it is damaged
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mentions"); // in the one box shown; empty: no box

    const QByteArray longLine(10 * 1024 * 1024, 'L');
    const QByteArray params = "0\r\n0\r\n0\r\n1\r\n2\r\n3\r\n";
    QTest::newRow("database truncated") << "Commands.db" << QByteArray("truncated") << 1 << "";
    QTest::newRow("database pages random")
        << "Commands.db" << QByteArray("random") << 1 << "malformed";
    QTest::newRow("database is text")
        << "Commands.db" << QByteArray("text") << 1 << "not a database";
    QTest::newRow("database empty") << "Commands.db" << QByteArray("empty") << 1 << "is empty";

    QTest::newRow("settings NUL bytes")
        << "CommandsParams.ini" << params + bytes("pass\0word\r\n 0 \r\n") << 0 << "";
    QTest::newRow("settings NUL in card flag")
        << "CommandsParams.ini" << params + bytes("pw\r\n\0\r\n") << 1 << "Line 8";
    QTest::newRow("settings 10 MB line")
        << "CommandsParams.ini" << params + longLine + "\r\n 0 \r\n"
        << 1 << "larger than";
    QTest::newRow("settings invalid UTF-8")
        << "CommandsParams.ini" << params + "\xFF\xFE\xC3(\r\n 0 \r\n"
        << 0 << "";
    QTest::newRow("settings no line end")
        << "CommandsParams.ini" << QByteArray("0") << 1 << "has 1 lines";
    QTest::newRow("position NUL bytes")
        << "CommandsPos.ini" << bytes("/tmp/a\0b.db\r\n") << 1 << "does not exist";
    QTest::newRow("position 10 MB line") << "CommandsPos.ini" << longLine << 1 << "CommandsPos.ini";
    QTest::newRow("position invalid UTF-8")
        << "CommandsPos.ini" << QByteArray("/tmp/\xFF.db") << 1 << "does not exist";

    QTest::newRow("help NUL bytes") << "KorvaneHelp.txt" << bytes("a\0b\r\nc\r\n") << 0 << "";
    QTest::newRow("help 10 MB line") << "KorvaneHelp.txt" << longLine << 0 << "too large to open";
    QTest::newRow("help invalid UTF-8")
        << "KorvaneHelp.txt" << QByteArray("\xFF\xC3(\r\nx") << 0 << "";
    QTest::newRow("help no line end") << "KorvaneHelp.txt" << QByteArray("only line") << 0 << "";
}

void MalformedTest::damagedFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, mentions);
    testing::StationFolder station;
    const QByteArray database = sampleDatabase(station);
    station.writeParams(testing::MainWindowFixture::defaultParams());
    station.writeFile("KorvaneHelp.txt", "guide\r\n");
    if (file != "Commands.db")
        station.writeFile(file, content);
    else if (content == "truncated")
        station.writeFile(file, database.left(database.size() / 2));
    else if (content == "random")
        station.writeFile(file, randomPages(database));
    else if (content == "text")
        station.writeFile(file, QByteArray(5000, 'x'));
    else
        station.writeFile(file, QByteArray());
    const QByteArray before = station.readFile(file);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--run", station.folder(), file == "KorvaneHelp.txt" ? "help" : "window"});
    // Far beyond any normal start: reaching it means the program hangs.
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == status, qPrintable(out));
    const QStringList boxes = out.split('\n').filter(QRegularExpression("^box: "));
    if (mentions.isEmpty() && status == 0) {
        QVERIFY2(boxes.isEmpty(), qPrintable(out));
    } else {
        QVERIFY2(boxes.size() == 1 && boxes[0].contains(mentions), qPrintable(out));
    }
    if (status == 1) // the message names the file at fault
        QVERIFY2(boxes[0].contains(station.path(file)) || boxes[0].contains(file), qPrintable(out));
    for (const QString &box : boxes) { // a text a person can read
        const int length = box.section(" | ", -1).section(' ', 0, 0).toInt();
        QVERIFY2(length > 0 && length < 3000, qPrintable(box));
    }
    if (file == "KorvaneHelp.txt") { // the viewer opened and shows a row a screen can hold
        const auto shown = QRegularExpression("help: [1-9]\\d* rows, (\\d+) characters").match(out);
        QVERIFY2(shown.hasMatch() && shown.captured(1).toInt() <= 5001, qPrintable(out));
    }
    QCOMPARE(station.readFile(file), before); // never rewritten on the way
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--run")
        return runChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "help");
    MalformedTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_malformed.moc"
