// The program as a process: its exit status after a fatal start and after a normal close.
#include "TestSupport.h"
#include "app/Program.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

// Answers every box (printing it) and, once the window is up, closes it as a user would.
int runChild(const QString &folder)
{
    // The parent reads these lines from the child's standard error, so each box prints its title
    // and text there instead of showing a window.
    testing::ScriptedPrompter prompter;
    prompter.onMessage = [](const ui::MessageSpec &spec) {
        std::fprintf(stderr, "box: %s | %s\n", qPrintable(spec.title), qPrintable(spec.text));
    };
    // Half a second in, every top-level widget is closed; in the normal row this close ends the
    // run with status 0.
    QTimer::singleShot(500, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
    });
    return ui::runKorvaneTest(folder, prompter);
}

} // namespace

class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
};

void ProgramTest::exitStatus_data()
{
    QTest::addColumn<bool>("breakSettings");
    QTest::addColumn<int>("status");
    QTest::newRow("normal close") << false << 0;
    QTest::newRow("missing CommandsParams.ini") << true << 1;
}

void ProgramTest::exitStatus()
{
    QFETCH(bool, breakSettings);
    QFETCH(int, status);
    testing::StationFolder station;
    station.createDatabase({{"T1", "*IDN?", "", ""}});
    station.writeParams(testing::MainWindowFixture::defaultParams());
    if (breakSettings)
        QFile::remove(station.path("CommandsParams.ini"));
    QProcess child;
    // The test binary starts itself again in child mode (see main), so the exit code comes from a
    // real process.
    child.start(QCoreApplication::applicationFilePath(), {"--run", station.folder()});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), status);
    const QString boxes = QString::fromLocal8Bit(child.readAllStandardError());
    // Only the row that removed CommandsParams.ini expects the settings-file box.
    QCOMPARE(boxes.contains("box: KorvaneTest | The settings file"), breakSettings);
}

int main(int argc, char *argv[])
{
    // With exactly "--run <folder>" the process acts as the child and returns the program's
    // status; otherwise it runs the tests.
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--run")
        return runChild(QString::fromLocal8Bit(argv[2]));
    ProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program.moc"
