// The test library on a PostgreSQL server as the main window uses it, the secrets rule for
// its URI, CSV export and import, and the korvanetest-library command run as a real process.
#include "TestLibrary.h"
#include "TestSupport.h"
#include "records/PostgresDialect.h"
#include "records/ShownLocation.h"
#include "records/SqlTestStore.h"
#include "records/TestCsv.h"

#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using records::TestRecord;
using testing::MainWindowFixture;
using testing::TestLibrary;

namespace {

const QStringList programmer{"0", "0", "0", "1", "2", "3", "863", " 0 "};
const QList<TestRecord> threeTests{
    {"T10", "c10", "d10", "Ten"}, {"t2", "c2", "d2", ""}, {"T1", "c1", "d1", "One\r\nTwo"}};
const QString Secret = QStringLiteral("s3cret-Pw");

// The window's station folder names the library on line 1 of CommandsPos.ini.
void pointAt(MainWindowFixture &f, const QString &path)
{
    f.station.writeFile("CommandsPos.ini", path.toUtf8() + "\r\n");
}

// A main window in Programmer mode on a fresh library of threeTests on the server.
struct ServerWindow
{
    TestLibrary library{TestLibrary::Engine::Postgres};
    MainWindowFixture f{{}, programmer};

    ServerWindow()
    {
        library.create(threeTests);
        pointAt(f, library.path());
        f.show();
    }
};

// Selects `id` and types `text` over command line 1 of it, as a programmer would.
QLineEdit *typeCommand(MainWindowFixture &f, const QString &id, const QString &text)
{
    f.selectTestId(id);
    auto *command = f.control<QLineEdit>("txtCommand(0)");
    command->setFocus();
    command->selectAll();
    QTest::keyClicks(command, text);
    return command;
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral(LIBRARY_TOOL_PATH), args);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(120000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            tool.readAllStandardOutput(), tool.readAllStandardError()};
}

// A change made by another program (the sqlite3 client), which may store any type.
void storeAsAnotherProgram(const TestLibrary &library, const QString &sql)
{
    QProcess client;
    client.start(QStringLiteral("sqlite3"), {library.path(), sql});
    QVERIFY2(client.waitForFinished(60000) && client.exitCode() == 0,
             client.readAllStandardError().constData());
}

} // namespace

class ServerLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void windowWorksOnTheServer();
    void serverRefusalShownWindowGoesOn();
    void fatalAtActivation_data();
    void fatalAtActivation();
    void laterActivationChecksTheLibraryAgain();
    void lockedRowReportedNotWaitedFor();
    void sessionEndedByTheServerRetryStores();
    void stoppedServerReportedThenRetryStores();
    void lockAtActivationKeepsTheProgramRunning();
    void silentListenerReportedWithinItsBound();
    void unusableParametersRefused_data();
    void unusableParametersRefused();
    void passwordRefusedAndNeverShown_data();
    void passwordRefusedAndNeverShown();
    void csvWritesRfc4180();
    void csvReadsMdbExport();
    void csvRefusals_data();
    void csvRefusals();
    void toolCopiesBetweenEnginesKeepingOrder();
    void toolCreatesTheSchemaOnTheServer();
    void toolRefusesTestIdsHeldTwice_data();
    void toolRefusesTestIdsHeldTwice();
    void toolRefusesABatchNumberedOtherwise_data();
    void toolRefusesABatchNumberedOtherwise();
    void exportNeverHarmsItsTarget();
    void toolUsage_data();
    void toolUsage();
    void toolKeepsStoredBytesOrRefuses();
    void handMadeColumnTypeRefused();
    void largeImportAllOrNothingThenExportedByteForByte_data();
    void largeImportAllOrNothingThenExportedByteForByte();
    void overlongLineRefusedAtOnce_data();
    void overlongLineRefusedAtOnce();
    void locationShownWithoutSecrets_data();
    void locationShownWithoutSecrets();
    void misspeltUriNeverQuotedWithItsSecret_data();
    void misspeltUriNeverQuotedWithItsSecret();
};

void ServerLibraryTest::windowWorksOnTheServer()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    TestLibrary &library = server.library;
    MainWindowFixture &f = server.f;
    QVERIFY(!f.window->ended());
    QCOMPARE(f.listedIds(), QStringList({"T1", "t2", "T10"}));
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T10")); // first stored
    typeCommand(f, "t2", "MEAS:VOLT?");
    f.selectTestId("T1"); // leaving the record stores it on the server
    QCOMPARE(f.control<QLineEdit>("txtCommand(0)")->text(), QStringLiteral("c1"));
    QCOMPARE(library.stored()[1], (TestRecord{"t2", "MEAS:VOLT?", "d2", ""}));
    QVERIFY(f.prompter.shown.isEmpty());
}

void ServerLibraryTest::serverRefusalShownWindowGoesOn()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    TestLibrary &library = server.library;
    MainWindowFixture &f = server.f;
    // The library's keeper stops all changes while the window is open.
    library.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "RAISE EXCEPTION 'the library is read-only during the audit'; END $$");
    library.exec("CREATE TRIGGER audit BEFORE UPDATE ON \"Commands\" FOR EACH ROW EXECUTE "
                 "FUNCTION refuse()");
    QLineEdit *command = typeCommand(f, "T10", "typed");
    QStringList said;
    {
        const testing::LoggedWarnings logged;
        f.selectTestId("T1");
        said = logged.under("korvane.records");
    }
    QVERIFY(!f.window->ended());
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("the library is read-only during the audit"),
             qPrintable(f.prompter.shown[0].text));
    for (const char *raw : {"CONTEXT", "PL/pgSQL", "P0001", "ERROR:"})
        QVERIFY2(!f.prompter.shown[0].text.contains(raw), qPrintable(f.prompter.shown[0].text));
    // What the user is spared stays where the station's keeper can look into it.
    QCOMPARE(said.size(), 1);
    for (const char *raw : {"the server said: ", "PL/pgSQL", "(SQLSTATE P0001)"})
        QVERIFY2(said[0].contains(raw), qPrintable(said[0]));
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T10"));
    QCOMPARE(command->text(), QStringLiteral("typed")); // still there to be stored later
    library.exec("DROP TRIGGER audit ON \"Commands\"");
    f.selectTestId("T1");
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T1"));
    QCOMPARE(library.stored()[0].CommandDetail0, QStringLiteral("typed"));
}

void ServerLibraryTest::fatalAtActivation_data()
{
    QTest::addColumn<QString>("path"); // %1: the server's socket folder, %2: a fresh database
    QTest::addColumn<bool>("needsServer");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("no server") << "postgresql:///korvane?host=/nonexistent-folder&user=station"
                               << false
                               << QStringList{"cannot be reached", "/nonexistent-folder",
                                              "No such file or directory"};
    QTest::newRow("no table") << "%2" << true
                              << QStringList{"no table \"Commands\" in the database"};
    QTest::newRow("no database") << "%2-none" << true
                                 << QStringList{"cannot be reached", "does not exist"};
    QTest::newRow("password") << "postgres://station:" + Secret + "@db.example/tests" << false
                              << QStringList{"~/.pgpass", "pg_service.conf"};
    // Another operator's line would send this station's stored password to their server.
    QTest::newRow("hostaddr") << "postgresql://station@db.example/tests?hostaddr=192.0.2.7" << false
                              << QStringList{"sets hostaddr", "host name"};
    QTest::newRow("service file") << "postgresql:///tests?servicefile=/opt/KorvaneTest/s.conf"
                                  << false << QStringList{"sets servicefile"};
    QTest::newRow("password file") << "postgresql:///tests?pass%66ile=/opt/KorvaneTest/pw" << false
                                   << QStringList{"sets passfile"};
}

void ServerLibraryTest::fatalAtActivation()
{
    QFETCH(QString, path);
    QFETCH(bool, needsServer);
    QFETCH(QStringList, mentions);
    if (needsServer && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    std::unique_ptr<TestLibrary> library;
    if (needsServer) {
        library = std::make_unique<TestLibrary>(TestLibrary::Engine::Postgres);
        path.replace("%2", library->path());
    }
    MainWindowFixture f({}, programmer);
    pointAt(f, path);
    f.window->show();
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.prompter.shown[0].title, QStringLiteral("KorvaneTest"));
    for (const QString &words : mentions)
        QVERIFY2(f.prompter.shown[0].text.contains(words), qPrintable(f.prompter.shown[0].text));
    QVERIFY(!f.prompter.shown[0].text.contains(Secret));
}

// The next activation on the same library keeps its connection only while the library is
// still there; a table removed in between is as fatal as at the first activation.
void ServerLibraryTest::laterActivationChecksTheLibraryAgain()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    TestLibrary &library = server.library;
    MainWindowFixture &f = server.f;
    const QString stations = "SELECT string_agg(pid::text, ',' ORDER BY pid) FROM "
                             "pg_stat_activity WHERE datname = current_database() AND pid <> "
                             "pg_backend_pid()";
    const QString before = library.exec(stations).toString();
    QCOMPARE(before.count(','), 1); // the bound and the lookup cursor
    library.exec("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('NEW')");
    testing::returnFromAnotherProgramWindow(f.window.get());
    QCOMPARE(f.listedIds(), QStringList({"NEW", "T1", "t2", "T10"}));
    QCOMPARE(library.exec(stations).toString(), before);
    library.exec("DROP TABLE \"Commands\"");
    QVERIFY(!f.window->OpenTestDatabase(library.path())); // as the next activation runs it
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("no table \"Commands\" in the database"),
             qPrintable(f.prompter.shown[0].text));
}

void ServerLibraryTest::passwordRefusedAndNeverShown_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("user and password") << "postgresql://station:" + Secret + "@localhost/tests";
    QTest::newRow("empty user") << "postgresql://:" + Secret + "@localhost:5432/tests";
    QTest::newRow("parameter") << "postgresql:///tests?host=/run/pg&password=" + Secret;
    QTest::newRow("parameter in capitals") << "postgres:///tests?PASSWORD=" + Secret;
    QTest::newRow("client key's password")
        << "postgresql://station@db/tests?sslmode=verify-full&sslpassword=" + Secret;
    QTest::newRow("two hosts, which QUrl refuses")
        << "postgresql://station:" + Secret + "@h1:5432,h2:5432/tests";
    // libpq decodes the names of parameters and takes a blank before '='.
    QTest::newRow("name percent-encoded") << "postgresql:///tests?pass%77ord=" + Secret;
    QTest::newRow("blank in the name") << "postgresql:///tests?password%20=" + Secret;
    // Lines that miss the form a little are still URIs, never quoted as a file name.
    QTest::newRow("leading blank") << " postgresql://station:" + Secret + "@localhost/tests";
    QTest::newRow("one slash") << "postgresql:/station:" + Secret + "@localhost/tests";
}

// Parameters the driver could not pass on would be dropped with all the others, the TLS
// mode among them, and the station would connect with less protection than written.
void ServerLibraryTest::unusableParametersRefused_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("';' encoded in a value")
        << "postgresql://station@db/tests?sslmode=verify-full&application_name=a%3Bb";
    QTest::newRow("name not a libpq keyword")
        << "postgresql://station@db/tests?sslmode=verify-full&SSLMODE=disable";
    QTest::newRow("no authority") << "postgresql:/tests?sslmode=verify-full";
    // A no-break space (byte A0 of a Windows-1252 line) after the last '&': a blank to trim
    // for a reader, a parameter name for libpq.
    QTest::newRow("a blank parameter at the end")
        << QStringLiteral("postgresql://station@db/tests?sslmode=verify-full&\u00A0");
}

void ServerLibraryTest::unusableParametersRefused()
{
    QFETCH(QString, uri);
    records::SqlTestStore store(std::make_unique<records::PostgresDialect>());
    QVERIFY(!store.open(uri));
    QVERIFY2(store.lastError().contains("not one this program can use"),
             qPrintable(store.lastError()));
    const ToolRun run = runTool({"export", uri, "-"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("not one this program can use"), run.err.constData());
}

// Another session holds the shown test's row locked (a transaction left open in psql): the
// store gives up as it does on a locked SQLite file, the typing stays, and once the lock is
// gone the same leave stores it.
void ServerLibraryTest::lockedRowReportedNotWaitedFor()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    TestLibrary &library = server.library;
    MainWindowFixture &f = server.f;
    QSqlDatabase locker = TestLibrary::connection(library.path(), "locker");
    QVERIFY(locker.isOpen());
    QVERIFY(locker.transaction());
    QSqlQuery lock(locker);
    QVERIFY(lock.exec("UPDATE \"Commands\" SET \"Instructions\" = 'audit' WHERE \"CmdID\" = 't2'"));
    QLineEdit *command = typeCommand(f, "t2", "typed");
    f.selectTestId("T1"); // Cancel, the default answer, keeps the typing on show
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("lock timeout"),
             qPrintable(f.prompter.shown[0].text));
    // In the program's words: not the server's context lines, tuple numbers or SQLSTATE.
    for (const char *raw : {"CONTEXT", "tuple", "55P03", "ERROR:"})
        QVERIFY2(!f.prompter.shown[0].text.contains(raw), qPrintable(f.prompter.shown[0].text));
    QCOMPARE(command->text(), QStringLiteral("typed"));
    QVERIFY(locker.rollback());
    f.selectTestId("T1");
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T1"));
    QCOMPARE(library.stored()[1], (TestRecord{"t2", "typed", "d2", ""}));
    lock = QSqlQuery();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
}

// The server ends the station's sessions (a restart, a fail-over, an idle session cut): the
// store fails with the server's reason, and Retry stores the typing over a new session.
void ServerLibraryTest::sessionEndedByTheServerRetryStores()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    TestLibrary &library = server.library;
    MainWindowFixture &f = server.f;
    typeCommand(f, "t2", "typed");
    library.exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname "
                 "= current_database() AND pid <> pg_backend_pid()");
    f.prompter.answers = {ui::MsgAnswer::Retry};
    f.selectTestId("T1");
    QCOMPARE(f.prompter.shown.size(), 1);
    const QString text = f.prompter.shown[0].text;
    QVERIFY2(text.contains("could not be stored:\n") && !text.contains("could not be stored:\n\n"),
             qPrintable(text)); // a reason is given
    for (const char *raw : {"Unable to", "FATAL", "57P01", "terminating connection"})
        QVERIFY2(!text.contains(raw), qPrintable(text));
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T1"));
    QCOMPARE(library.stored()[1], (TestRecord{"t2", "typed", "d2", ""}));
    // Lookups work on as well.
    f.selectTestId("T10");
    QCOMPARE(f.control<QLineEdit>("txtCommand(0)")->text(), QStringLiteral("c10"));
    QCOMPARE(f.prompter.shown.size(), 1);
}

// The station's server processes stop (SIGSTOP) while it stores: no answer ever comes, and
// the client library would wait without end. The store is reported within its bound, as a
// lock is, with Retry/Discard/Cancel; once the server goes on (SIGCONT), Retry stores.
void ServerLibraryTest::stoppedServerReportedThenRetryStores()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    TestLibrary &library = server.library;
    MainWindowFixture &f = server.f;
    typeCommand(f, "t2", "typed");
    const QStringList backends = library.query(
        {"SELECT pid FROM pg_stat_activity WHERE application_name = 'korvanetest' AND datname "
         "= current_database()"});
    QCOMPARE(backends.size(), 2); // the bound and the lookup cursor's sessions
    struct Stopped
    {
        QStringList pids;
        void signal(int number) const
        {
            for (const QString &pid : pids)
                ::kill(pid.toInt(), number);
        }
        ~Stopped() { signal(SIGCONT); }
    } stopped{backends};
    stopped.signal(SIGSTOP);
    QElapsedTimer waited;
    qint64 reportedAfter = -1;
    f.prompter.onMessage = [&](const ui::MessageSpec &) {
        reportedAfter = waited.elapsed();
        stopped.signal(SIGCONT);
    };
    f.prompter.answers = {ui::MsgAnswer::Retry};
    waited.start();
    f.selectTestId("T1");
    QCOMPARE(f.prompter.shown.size(), 1);
    const ui::MessageSpec &shown = f.prompter.shown[0];
    QVERIFY2(shown.text.contains("did not answer within 15 s"), qPrintable(shown.text));
    QCOMPARE(shown.buttons, ui::MsgButtons::RetryDiscardCancel);
    // The stated bound, with room for a loaded machine; without it the wait has no end.
    QVERIFY2(reportedAfter >= 15000 && reportedAfter < 25000,
             qPrintable(QString::number(reportedAfter)));
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T1"));
    QCOMPARE(library.stored()[1], (TestRecord{"t2", "typed", "d2", ""}));
}

// A table lock held past the lock time-out (VACUUM FULL, ALTER TABLE) when the user comes
// back to the window: the list is not refreshed, the program goes on, and the next return
// refreshes it.
void ServerLibraryTest::lockAtActivationKeepsTheProgramRunning()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    ServerWindow server;
    MainWindowFixture &f = server.f;
    f.selectTestId("T1");
    {
        QSqlDatabase locker = TestLibrary::connection(server.library.path(), "locker");
        QVERIFY(locker.transaction());
        QSqlQuery lock(locker);
        QVERIFY(lock.exec("LOCK TABLE \"Commands\" IN ACCESS EXCLUSIVE MODE"));
        testing::returnFromAnotherProgramWindow(f.window.get());
        QVERIFY(locker.rollback());
    }
    QSqlDatabase::removeDatabase("locker");
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains("were not refreshed"),
             qPrintable(f.prompter.shown[0].text));
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("T1"));
    // A box that takes typing after the failed read must store it: either the test read
    // before is still the cursor's, or the boxes are disabled.
    auto *command = f.control<QLineEdit>("txtCommand(0)");
    const QString before = command->text();
    const bool typed = command->isEnabled();
    if (typed) {
        command->setFocus();
        command->end(false);
        QTest::keyClicks(command, "+typed");
    }
    server.library.exec("INSERT INTO \"Commands\" (\"CmdID\") VALUES ('LATER')");
    testing::returnFromAnotherProgramWindow(f.window.get());
    QCOMPARE(f.prompter.shown.size(), 1);
    QCOMPARE(f.window->findChild<QAbstractItemView *>("lstTestIDs")->model()->rowCount(), 4);
    if (typed)
        QCOMPARE(server.library
                     .exec("SELECT \"CommandDetail0\" FROM \"Commands\" WHERE \"CmdID\" = 'T1'")
                     .toString(),
                 before + "+typed");
}

// A listener that takes the connection and never answers: opening the library gives up
// within its connection bound, and the password-free URI is all the message quotes.
void ServerLibraryTest::silentListenerReportedWithinItsBound()
{
    QTcpServer silent; // never accepts: the system completes the handshake all the same
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString uri =
        QStringLiteral("postgresql://korvane@127.0.0.1:%1/x").arg(silent.serverPort());
    QElapsedTimer waited;
    waited.start();
    const ToolRun run = runTool({"export", uri, "-"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(waited.elapsed() < 25000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY2(run.err.contains("cannot be reached"), run.err.constData());
}

void ServerLibraryTest::passwordRefusedAndNeverShown()
{
    QFETCH(QString, uri);
    records::SqlTestStore store(std::make_unique<records::PostgresDialect>());
    QVERIFY(!store.open(uri));
    QVERIFY2(store.lastError().contains("~/.pgpass"), qPrintable(store.lastError()));
    QVERIFY(!store.lastError().contains(Secret));
    const ToolRun run = runTool({"export", uri, "-"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("~/.pgpass"), run.err.constData());
    QVERIFY(!run.out.contains(Secret.toUtf8()) && !run.err.contains(Secret.toUtf8()));
}

void ServerLibraryTest::csvWritesRfc4180()
{
    const QList<TestRecord> tests{{"T1", "*IDN?", "", "Plain"},
                                  {"V,2", "SOUR:VOLT 1.5", "say \"hi\"", "Line 1\r\nLine 2"},
                                  {" Grüße ", "", "", ""}};
    const QByteArray csv = records::testsToCsv(tests);
    QCOMPARE(csv, QByteArray("CmdID,CommandDetail0,CommandDetail1,Instructions\r\n"
                             "T1,*IDN?,,Plain\r\n"
                             "\"V,2\",SOUR:VOLT 1.5,\"say \"\"hi\"\"\",\"Line 1\r\nLine 2\"\r\n"
                             " Gr\xc3\xbc\xc3\x9f"
                             "e ,,,\r\n"));
    QString error;
    QCOMPARE(records::testsFromCsv(csv, &error).value_or(QList<TestRecord>{}), tests);
    QVERIFY(error.isEmpty());
}

// What `mdb-export Commands.mdb Commands` writes: LF after each row, text in quotes, the
// memo's own CR LF kept inside them.
void ServerLibraryTest::csvReadsMdbExport()
{
    const QByteArray exported = "CmdID,CommandDetail0,CommandDetail1,Instructions\n"
                                "\"T1\",\"*IDN?\",\"*OPC?\",\"Connect \"\"A\"\".\r\nThen B.\"\n"
                                "\"T2\",\"*RST\",,\n";
    QString error;
    const auto tests = records::testsFromCsv(exported, &error);
    QVERIFY2(tests, qPrintable(error));
    QCOMPARE(*tests, (QList<TestRecord>{{"T1", "*IDN?", "*OPC?", "Connect \"A\".\r\nThen B."},
                                        {"T2", "*RST", "", ""}}));
}

void ServerLibraryTest::csvRefusals_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("reason");
    const QByteArray header = "CmdID,CommandDetail0,CommandDetail1,Instructions\r\n";
    QTest::newRow("empty") << QByteArray() << "needs at least the header";
    QTest::newRow("other header") << QByteArray("Id,Cmd0,Cmd1,Text\r\n") << "line 1: the header";
    QTest::newRow("Windows-1252") << header + "T1,Gr\xfc\xdf"
                                              "e,,\r\n"
                                  << "not UTF-8";
    QTest::newRow("three fields") << header + "T1,a,b\r\n"
                                  << "line 2: 3 fields";
    QTest::newRow("quote not closed") << header + "T1,\"a,b,c\r\n"
                                      << "line 2: a quoted field is not closed";
    QTest::newRow("text after quote") << header + "T1,\"a\"b,c,d\r\n"
                                      << "line 2: text after a closing quote";
}

void ServerLibraryTest::csvRefusals()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!records::testsFromCsv(csv, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// SQLite file -> server -> another SQLite file, through the command a floor's engineer runs;
// the CSV of the last is byte for byte the CSV that went in, in the same order.
void ServerLibraryTest::toolCopiesBetweenEnginesKeepingOrder()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    QList<TestRecord> tests{{"Z9", "a", "", ""}, {"A1", "b,c", "", "x\r\ny"}, {"m5", "", "", ""}};
    for (int i = 0; i < 300; ++i)
        tests.append({QStringLiteral("T%1").arg(299 - i), "*IDN?", "", ""});
    const QByteArray csv = records::testsToCsv(tests);
    TestLibrary first(TestLibrary::Engine::Sqlite), last(TestLibrary::Engine::Sqlite);
    TestLibrary server(TestLibrary::Engine::Postgres);
    for (const QString &store : {first.path(), server.path(), last.path()})
        QCOMPARE(runTool({"create", store}).exitCode, 0);
    ToolRun run = runTool({"import", "-", first.path()}, csv);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(runTool({"copy", first.path(), server.path()}).exitCode, 0);
    QCOMPARE(server.stored(), tests);
    QCOMPARE(runTool({"copy", server.path(), last.path()}).exitCode, 0);
    run = runTool({"export", last.path(), "-"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, csv);
    // A second copy would mix two orders: refused, nothing written.
    run = runTool({"copy", first.path(), server.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("holds tests already"), run.err.constData());
    QCOMPARE(server.stored().size(), tests.size());
    // An import that fails part-way leaves the library as it was.
    run = runTool({"import", "-", server.path()}, csv + "broken,\"row\r\n");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(server.stored().size(), tests.size());
}

void ServerLibraryTest::toolCreatesTheSchemaOnTheServer()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary server(TestLibrary::Engine::Postgres);
    QCOMPARE(runTool({"create", server.path()}).exitCode, 0);
    const QStringList indexes =
        server.query({"SELECT indexname || ': ' || indexdef FROM pg_indexes WHERE tablename = "
                      "'Commands' ORDER BY indexname"});
    QCOMPARE(indexes.size(), 2);
    QVERIFY2(indexes[0].startsWith("CmdID: ") &&
                 indexes[0].contains("(lower((\"CmdID\" COLLATE \"C\")))"),
             qPrintable(indexes[0]));
    QCOMPARE(server
                 .exec("SELECT attidentity FROM pg_attribute WHERE attrelid = '\"Commands\"'::"
                       "regclass AND attname = 'RowID'")
                 .toString(),
             QStringLiteral("a")); // GENERATED ALWAYS: nobody sets a row's place by hand
    const ToolRun again = runTool({"create", server.path()});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("already exists"), again.err.constData());
}

// An import or a copy never leaves two tests with one Test ID (as lookups compare them,
// letter case aside): the whole run is refused, naming the line or record, on both engines.
void ServerLibraryTest::toolRefusesTestIdsHeldTwice_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("mentions");
    // SQLite only: what another program makes of each library: its first test (OLD; A)
    // stored as another type, the third of the copied one (a) as the text shown for it.
    QTest::addColumn<QString>("storedAs");
    QTest::addColumn<QString>("shownId");
    const QByteArray header = "CmdID,CommandDetail0,CommandDetail1,Instructions";
    for (const auto engine : {TestLibrary::Engine::Sqlite, TestLibrary::Engine::Postgres}) {
        const char *name = engine == TestLibrary::Engine::Sqlite ? "sqlite" : "postgresql";
        QTest::addRow("%s: held already", name) << engine << header + "\r\nN1,,,\r\nold,,,\r\n"
                                                << "line 3: "
                                                << ""
                                                << "OLD";
        QTest::addRow("%s: repeated in the file", name)
            << engine << header + "\r\nN1,,,\r\nN2,,,\r\nn1,,,\r\n"
            << "line 4: Test ID \"n1\" repeats the Test ID of - line 2"
            << ""
            << "OLD";
        // Lines end in CR alone, also inside a quoted field.
        QTest::addRow("%s: CR line ends", name) << engine << header + "\rN1,\"a\rb\",,\rN1,,,\r"
                                                << "line 4: "
                                                << ""
                                                << "OLD";
    }
    const auto sqlite = TestLibrary::Engine::Sqlite;
    // A Test ID column without a type, as a hand-made table may have it, keeps numbers.
    const QString untyped = "ALTER TABLE Commands RENAME TO Typed; CREATE TABLE Commands (CmdID, "
                            "CommandDetail0 TEXT, CommandDetail1 TEXT, Instructions TEXT); "
                            "INSERT INTO Commands SELECT * FROM Typed; DROP TABLE Typed; "
                            "CREATE INDEX CmdID ON Commands (CmdID COLLATE NOCASE); ";
    QTest::newRow("sqlite: held as a BLOB")
        << sqlite << header + "\r\nN1,,,\r\nold,,,\r\n"
        << "line 3: "
        << "UPDATE Commands SET CmdID = CASE rowid WHEN 1 THEN CAST(CmdID AS BLOB) ELSE CmdID END"
        << "OLD";
    // Every ID a BLOB: the copy meets two BLOBs that differ in letter case only.
    QTest::newRow("sqlite: all held as BLOBs")
        << sqlite << header + "\r\nN1,,,\r\nold,,,\r\n"
        << "line 3: "
        << "UPDATE Commands SET CmdID = CAST(CmdID AS BLOB)"
        << "OLD";
    QTest::newRow("sqlite: held as an integer")
        << sqlite << header + "\r\nN1,,,\r\n42,,,\r\n"
        << "line 3: "
        << untyped + "UPDATE Commands SET CmdID = CASE rowid WHEN 1 THEN 42 WHEN 3 THEN '42' "
                     "ELSE CmdID END"
        << "42";
    QTest::newRow("sqlite: held as a real")
        << sqlite << header + "\r\n2.5,,,\r\n"
        << "line 2: "
        << untyped + "UPDATE Commands SET CmdID = CASE rowid WHEN 1 THEN 2.5 WHEN 3 THEN '2.5' "
                     "ELSE CmdID END"
        << "2.5";
}

void ServerLibraryTest::toolRefusesTestIdsHeldTwice()
{
    QFETCH(TestLibrary::Engine, engine);
    QFETCH(QByteArray, csv);
    QFETCH(QString, mentions);
    QFETCH(QString, storedAs);
    QFETCH(QString, shownId);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    library.create({{"OLD", "kept", "", ""}});
    if (!storedAs.isEmpty())
        storeAsAnotherProgram(library, storedAs);
    const ToolRun run = runTool({"import", "-", library.path()}, csv);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(mentions.toUtf8()), run.err.constData());
    QCOMPARE(library.stored(), (QList<TestRecord>{{shownId, "kept", "", ""}}));

    // A copy of a library that holds one Test ID twice (written by another program).
    TestLibrary old(TestLibrary::Engine::Sqlite), target(engine);
    old.create({{"A", "", "", ""}, {"B", "", "", ""}, {"a", "", "", ""}});
    if (!storedAs.isEmpty())
        storeAsAnotherProgram(old, storedAs);
    const QString third = old.stored().at(2).CmdID;
    QCOMPARE(runTool({"create", target.path()}).exitCode, 0);
    const ToolRun copy = runTool({"copy", old.path(), target.path()});
    QCOMPARE(copy.exitCode, 1);
    QVERIFY2(copy.err.contains("record 3 of " + old.path().toUtf8() + ": Test ID \"" +
                               third.toUtf8() + "\" repeats the Test ID of record 1"),
             copy.err.constData());
    QCOMPARE(target.stored(), QList<TestRecord>());
}

// A test stored with a row key of its own choosing, above those the engine gives new rows:
// the rows an import adds are numbered below it (SQLite picks free rowids at random past
// the largest; a server's identity goes on from its own counter). Refused as a whole,
// never added with its Test IDs unchecked.
void ServerLibraryTest::toolRefusesABatchNumberedOtherwise_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::addColumn<QString>("highKey");
    QTest::newRow("sqlite: the largest rowid")
        << TestLibrary::Engine::Sqlite
        << "INSERT INTO Commands (rowid, CmdID, CommandDetail0, CommandDetail1, Instructions) "
           "VALUES (9223372036854775807, 'HIGH', '', '', '')";
    QTest::newRow("postgresql: an identity overridden")
        << TestLibrary::Engine::Postgres
        << "INSERT INTO \"Commands\" (\"RowID\", \"CmdID\", \"CommandDetail0\", "
           "\"CommandDetail1\", \"Instructions\") OVERRIDING SYSTEM VALUE VALUES (1000000, "
           "'HIGH', '', '', '')";
}

void ServerLibraryTest::toolRefusesABatchNumberedOtherwise()
{
    QFETCH(TestLibrary::Engine, engine);
    QFETCH(QString, highKey);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    library.create({{"OLD", "kept", "", ""}});
    library.query({highKey});
    const QList<TestRecord> before = library.stored();
    const ToolRun run = runTool({"import", "-", library.path()},
                                "CmdID,CommandDetail0,CommandDetail1,Instructions\r\n"
                                "N1,,,\r\nn1,,,\r\nold,,,\r\nN2,,,\r\n");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("could not be told apart") && run.err.contains("Nothing was added."),
             run.err.constData());
    QCOMPARE(library.stored(), before);
}

// An export replaces its file whole, or leaves it as it was: never the library it reads, a
// FIFO or a device, never cut short and said to be done.
void ServerLibraryTest::exportNeverHarmsItsTarget()
{
    TestLibrary library(TestLibrary::Engine::Sqlite);
    library.create({{"T1", QString(300000, QLatin1Char('x')), "", ""}});
    QFile file(library.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    file.close();
    ToolRun run = runTool({"export", library.path(), library.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("is the test library itself"), run.err.constData());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);
    file.close();

    const QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    run = runTool({"export", library.path(), fifo});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("is not a regular file"), run.err.constData());
    QVERIFY(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));

    // A file size limit of 100 KiB (ulimit counts 512-byte blocks in sh, 1 KiB in bash:
    // either is below the 300 KB field): the one record's write is cut short.
    const QString out = dir.filePath("out.csv");
    QProcess limited;
    limited.start("sh", {"-c", "ulimit -f 200 && exec \"$0\" export \"$1\" \"$2\"",
                         QStringLiteral(LIBRARY_TOOL_PATH), library.path(), out});
    QVERIFY(limited.waitForFinished(60000));
    QCOMPARE(limited.exitStatus(), QProcess::NormalExit);
    QCOMPARE(limited.exitCode(), 1);
    const QByteArray err = limited.readAllStandardError();
    QVERIFY2(err.contains("File too large"), err.constData());
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"fifo"});
}

void ServerLibraryTest::toolUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStandardOutput");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << true;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << true;
    QTest::newRow("nothing") << QStringList{} << 2 << false;
    QTest::newRow("unknown option") << QStringList{"--halp"} << 2 << false;
    QTest::newRow("--help with more") << QStringList{"--help", "x.db"} << 2 << false;
    QTest::newRow("create without a store") << QStringList{"create"} << 2 << false;
}

// Asked for, the usage is the answer (standard output, success); after a mistake it is the
// complaint (standard error, status 2).
void ServerLibraryTest::toolUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, onStandardOutput);
    const ToolRun run = runTool(args);
    QCOMPARE(run.exitCode, exitCode);
    const QByteArray &usage = onStandardOutput ? run.out : run.err;
    const QByteArray &other = onStandardOutput ? run.err : run.out;
    QVERIFY2(usage.startsWith("usage: korvanetest-library create STORE\n"), usage.constData());
    QVERIFY(usage.contains("korvanetest-library import FILE.csv STORE"));
    QVERIFY(other.isEmpty());
}

// Fields that older tools or hand-made tables left: Windows-1252 bytes as text, BLOBs (one
// of them no UTF-8), numbers. A copy keeps every byte where the target can hold it, and is
// refused as a whole, naming the record and the field, where it cannot; an export never
// turns bytes into other characters.
void ServerLibraryTest::toolKeepsStoredBytesOrRefuses()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary old(TestLibrary::Engine::Sqlite);
    old.create({{"T1", "plain", "x", ""}});
    old.query({"ALTER TABLE Commands RENAME TO Typed",
               "CREATE TABLE Commands (CmdID TEXT, CommandDetail0, CommandDetail1, "
               "Instructions)",
               "INSERT INTO Commands SELECT * FROM Typed", "DROP TABLE Typed",
               "CREATE INDEX CmdID ON Commands (CmdID COLLATE NOCASE)",
               "INSERT INTO Commands VALUES ('W1', CAST(X'436166E9' AS TEXT), 'x', '')",
               "INSERT INTO Commands VALUES ('B1', X'424C4F42', 'x', X'FFFE')",
               "INSERT INTO Commands VALUES ('N1', 42, 'x', 2.5)",
               // A byte-order mark before the Test ID and a field, as an editor leaves it.
               "INSERT INTO Commands VALUES (CAST(X'EFBBBF4B31' AS TEXT), CAST(X'EFBBBF6B' AS "
               "TEXT), 'x', '')"});
    const QStringList sqliteBytes{"SELECT group_concat(hex(CmdID) || '/' || "
                                  "hex(CommandDetail0) || '/' || hex(Instructions), ' ') FROM "
                                  "(SELECT * FROM Commands ORDER BY rowid)"};
    const QStringList serverBytes{
        R"(SELECT string_agg(encode(convert_to("CmdID", 'SQL_ASCII'), 'hex') || '/' || )"
        R"(encode(convert_to("CommandDetail0", 'SQL_ASCII'), 'hex') || '/' || )"
        R"(encode(convert_to("Instructions", 'SQL_ASCII'), 'hex'), ' ' ORDER BY "RowID") )"
        R"(FROM "Commands")"};
    const QString bytes = old.query(sqliteBytes).value(0);
    QVERIFY(bytes.contains("/436166E9/"));

    // SQLite to SQLite: every byte kept, a BLOB kept a BLOB.
    TestLibrary copied(TestLibrary::Engine::Sqlite);
    QCOMPARE(runTool({"create", copied.path()}).exitCode, 0);
    ToolRun run = runTool({"copy", old.path(), copied.path()});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(copied.query(sqliteBytes).value(0), bytes);
    QCOMPARE(copied.exec("SELECT typeof(CommandDetail0) FROM Commands WHERE CmdID = 'B1'"),
             QVariant("blob"));

    // Into a server database that keeps text as UTF-8: refused, naming what cannot go.
    TestLibrary utf8(TestLibrary::Engine::Postgres);
    QCOMPARE(runTool({"create", utf8.path()}).exitCode, 0);
    run = runTool({"copy", old.path(), utf8.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("record 2 of " + old.path().toUtf8() +
                              ": Test \"W1\": "
                              "CommandDetail0 cannot be stored"),
             run.err.constData());
    QCOMPARE(utf8.stored(), QList<TestRecord>());

    // A NUL byte, which no text on a server holds (UTF-8 or SQL_ASCII): refused as a whole,
    // naming record and field in plain words, not in the server's own.
    TestLibrary withNul(TestLibrary::Engine::Sqlite);
    withNul.create({{"T1", "plain", "x", ""}});
    withNul.query({"INSERT INTO Commands VALUES ('Z1', 'a', CAST(X'610062' AS TEXT), '')"});
    for (const char *encoding :
         {"", "ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"}) {
        TestLibrary server(TestLibrary::Engine::Postgres, encoding);
        QCOMPARE(runTool({"create", server.path()}).exitCode, 0);
        run = runTool({"copy", withNul.path(), server.path()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("record 2 of " + withNul.path().toUtf8() +
                                  ": Test \"Z1\": CommandDetail1 cannot be stored") &&
                     run.err.contains("it holds a NUL byte (character 0)") &&
                     !run.err.contains("0x00") && !run.err.contains("invalid byte"),
                 run.err.constData());
        QCOMPARE(server.stored(), QList<TestRecord>());
        // The same in a CSV file: refused as a whole, naming its line.
        const QTemporaryDir dir;
        QFile csv(dir.filePath("nul.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(QByteArray("CmdID,CommandDetail0,CommandDetail1,Instructions\r\nT1,a,b,c\r\n"
                             "Z1,a,\"a\0b\",c\r\nZ2,a,b,c\r\n",
                             84));
        csv.close();
        run = runTool({"import", csv.fileName(), server.path()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(csv.fileName().toUtf8() +
                                  " line 3: Test \"Z1\": CommandDetail1 cannot be stored") &&
                     run.err.contains("it holds a NUL byte (character 0)") &&
                     run.err.contains("Nothing was added") && !run.err.contains("0x00"),
                 run.err.constData());
        QCOMPARE(server.stored(), QList<TestRecord>());
    }

    // Into one that keeps bytes (SQL_ASCII): kept, numbers as the text SQLite writes.
    TestLibrary ascii(TestLibrary::Engine::Postgres,
                      "ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    QCOMPARE(runTool({"create", ascii.path()}).exitCode, 0);
    run = runTool({"copy", old.path(), ascii.path()});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(ascii.query(serverBytes).value(0).toUpper(), bytes);
    // And back to SQLite, byte for byte.
    TestLibrary back(TestLibrary::Engine::Sqlite);
    QCOMPARE(runTool({"create", back.path()}).exitCode, 0);
    run = runTool({"copy", ascii.path(), back.path()});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(back.query(sqliteBytes).value(0), bytes);

    // A CSV file is UTF-8 text: an export that would change bytes leaves no file, and on
    // standard output stops before the record.
    const QTemporaryDir exports;
    for (const QString &from : {old.path(), ascii.path()}) {
        for (const QString &to : {QString("-"), exports.filePath("out.csv")}) {
            run = runTool({"export", from, to});
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(!run.out.contains("W1") && !run.out.contains("Caf"), run.out.constData());
            QVERIFY(!QFile::exists(exports.filePath("out.csv")));
            QVERIFY2(run.err.contains("record 2 of " + from.toUtf8() +
                                      " (Test ID \"W1\"): CommandDetail0 holds bytes that are "
                                      "not UTF-8 text (shown as Windows-1252: \"Caf\xC3\xA9\")"),
                     run.err.constData());
        }
    }
    // Without them, BLOBs and numbers are written as their text.
    old.query({"DELETE FROM Commands WHERE CmdID = 'W1'",
               "UPDATE Commands SET Instructions = X'C3A9' WHERE CmdID = 'B1'"});
    run = runTool({"export", old.path(), "-"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("CmdID,CommandDetail0,CommandDetail1,Instructions\r\n"
                                 "T1,plain,x,\r\nB1,BLOB,x,\xC3\xA9\r\nN1,42,x,2.5\r\n"
                                 "\xEF\xBB\xBFK1,\xEF\xBB\xBFk,x,\r\n"));
}

// A hand-made table whose Test ID column is character(50) pads every ID with blanks: the
// library is refused at once, naming the column and its type, by the window and the tool.
void ServerLibraryTest::handMadeColumnTypeRefused()
{
    if (TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(TestLibrary::Engine::Postgres);
    library.query({R"(CREATE TABLE "Commands" ("RowID" bigint GENERATED ALWAYS AS IDENTITY )"
                   R"(PRIMARY KEY, "CmdID" char(50), "CommandDetail0" varchar(100), )"
                   R"("CommandDetail1" text, "Instructions" text))",
                   R"(CREATE INDEX "CmdID" ON "Commands" (lower("CmdID" COLLATE "C")))",
                   R"(INSERT INTO "Commands" ("CmdID") VALUES ('T1'))"});
    const QString named = R"(in table Commands, column "CmdID" is character(50).)";
    MainWindowFixture f({}, programmer);
    pointAt(f, library.path());
    f.window->show();
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(f.prompter.shown[0].text.contains(named), qPrintable(f.prompter.shown[0].text));
    const ToolRun run = runTool({"export", library.path(), "-"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(named.toUtf8()), run.err.constData());
    // varchar, also with a length, is text: the same table with text IDs is used.
    library.query({R"(ALTER TABLE "Commands" ALTER COLUMN "CmdID" TYPE text)"});
    const ToolRun fixed = runTool({"export", library.path(), "-"});
    QVERIFY2(fixed.exitCode == 0, fixed.err.constData());
    QVERIFY2(fixed.out.endsWith("\r\nT1,,,\r\n"), fixed.out.constData());
}

namespace {

void addEngineRows(const char *what)
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    for (const auto engine : {TestLibrary::Engine::Sqlite, TestLibrary::Engine::Postgres})
        QTest::addRow("%s: %s", engine == TestLibrary::Engine::Sqlite ? "sqlite" : "postgresql",
                      what)
            << engine;
}

// 50,000 tests as a station's library holds them, some with quoted commas, quotes and line
// breaks (those take two lines of the file).
QByteArray manyTests(int count)
{
    QByteArray csv = "CmdID,CommandDetail0,CommandDetail1,Instructions\r\n";
    for (int i = 0; i < count; ++i) {
        csv += "T" + QByteArray::number(i) + ",SOUR:VOLT " + QByteArray::number(i % 7) +
               ",MEAS?,";
        csv += i % 10 == 0 ? QByteArray("\"Lead \"\"A\"\", then B.\r\nCheck.\"") : "Plain";
        csv += "\r\n";
    }
    return csv;
}

} // namespace

// A file far larger than a window ever writes, through the tool as a process: a clash on its
// very last line (with the library, or with a line near the top in other letter case) adds
// nothing and names the line; without it every test is stored, and the export gives back
// the very bytes of the file.
void ServerLibraryTest::largeImportAllOrNothingThenExportedByteForByte_data()
{
    addEngineRows("50,000 tests");
}

void ServerLibraryTest::largeImportAllOrNothingThenExportedByteForByte()
{
    QFETCH(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    constexpr int count = 50000;
    const QByteArray csv = manyTests(count);
    const int lastLine = 2 + count + count / 10; // header, tests, the quoted line breaks
    TestLibrary library(engine);
    QCOMPARE(runTool({"create", library.path()}).exitCode, 0);

    ToolRun run = runTool({"import", "-", library.path()}, csv + "t1,,,\r\n");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("- line %1: Test ID \"t1\" repeats the Test ID of - "
                                             "line 4 (letter case aside)")
                                  .arg(lastLine)
                                  .toUtf8()),
             run.err.constData());
    QCOMPARE(library.exec("SELECT COUNT(*) FROM \"Commands\"").toInt(), 0);

    run = runTool({"import", "-", library.path()}, csv);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.out.contains("imported 50000 tests"), run.out.constData());
    QTemporaryDir folder;
    const QString file = folder.filePath("exported.csv");
    run = runTool({"export", library.path(), file});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QFile exported(file);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QVERIFY(exported.readAll() == csv); // QCOMPARE would print megabytes
    QCOMPARE(runTool({"export", library.path(), "-"}).out.size(), csv.size());

    // Held already: one new test before it is not kept either.
    run = runTool({"import", "-", library.path()},
                  "CmdID,CommandDetail0,CommandDetail1,Instructions\nNEW,,,\nt49999,,,\n");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("- line 3: ") && run.err.contains("holds Test ID \"t49999\" already"),
             run.err.constData());
    QCOMPARE(library.exec("SELECT COUNT(*) FROM \"Commands\"").toInt(), count);
}

// A line far beyond what any test needs (commas alone, or one field of megabytes) is refused
// as soon as it is seen, naming its line, and nothing of the file is added.
void ServerLibraryTest::overlongLineRefusedAtOnce_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("mentions");
    const QByteArray commas(50 << 20, ',');
    const QByteArray field = "T9," + QByteArray(5 << 20, 'x') + ",,";
    for (const auto engine : {TestLibrary::Engine::Sqlite, TestLibrary::Engine::Postgres}) {
        const char *name = engine == TestLibrary::Engine::Sqlite ? "sqlite" : "postgresql";
        QTest::addRow("%s: 50 MB of commas", name)
            << engine << commas << "-: line 3: more than the 4 fields that belong";
        QTest::addRow("%s: one field of 5 MB", name)
            << engine << field << "-: line 3: a record longer than 4194304 bytes";
    }
}

void ServerLibraryTest::overlongLineRefusedAtOnce()
{
    QFETCH(TestLibrary::Engine, engine);
    QFETCH(QByteArray, line);
    QFETCH(QString, mentions);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    TestLibrary library(engine);
    library.create({{"OLD", "kept", "", ""}});
    const ToolRun run = runTool({"import", "-", library.path()},
                                "CmdID,CommandDetail0,CommandDetail1,Instructions\r\nN1,,,\r\n" +
                                    line + "\r\nN2,,,\r\n");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(mentions.toUtf8()), run.err.constData());
    QCOMPARE(library.stored(), (QList<TestRecord>{{"OLD", "kept", "", ""}}));
}

// Whatever could be a connection string is shown without its secrets, whatever its scheme
// looks like; what is no secret stays, so the user can tell which library is meant.
void ServerLibraryTest::locationShownWithoutSecrets_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("shown");
    QTest::newRow("URI with user and password")
        << "postgresql://u:" + Secret + "@db.example:5432/tests" << "postgresql://db.example:5432/tests";
    QTest::newRow("scheme without its colon")
        << "postgresql//u:" + Secret + "@host/db" << "postgresql//host/db";
    QTest::newRow("other spelling of the scheme")
        << "pgsql://u:" + Secret + "@host/db" << "pgsql://host/db";
    QTest::newRow("one slash") << "postgres:/u:" + Secret + "@host/db" << "postgres:/host/db";
    QTest::newRow("password holding @ and /")
        << "postgresql://u:a@b/" + Secret + "@host/db" << "postgresql://host/db";
    QTest::newRow("fragment") << "postgresql://host/db?x=y#password=" + Secret
                              << "postgresql://host/db?x=y";
    QTest::newRow("password parameters")
        << "postgresql://host/db?sslmode=require&password=" + Secret + "&sslpassword=" + Secret +
               "&pass%77ord=" + Secret + "&application_name=a"
        << "postgresql://host/db?sslmode=require&application_name=a";
    QTest::newRow("URI in a parameter")
        << "postgresql://host/x?dbname=postgresql://u:" + Secret + "@h/x"
        << "postgresql://host/x?dbname=postgresql://h/x";
    QTest::newRow("keyword/value form")
        << "host=db password='" + Secret + " x' dbname=tests" << "host=db  dbname=tests";
    QTest::newRow("file path") << "/opt/Korvane Test/data@2/Commands#1.db"
                               << "/opt/Korvane Test/data@2/Commands#1.db";
    QTest::newRow("relative file path") << "data/x@y.db" << "data/x@y.db";
}

void ServerLibraryTest::locationShownWithoutSecrets()
{
    QFETCH(QString, location);
    QFETCH(QString, shown);
    QCOMPARE(records::shownLocation(location), shown);
}

// Misspelt URIs are taken for file paths (or refused), and their messages, from the window
// and from the tool, never quote the secret.
void ServerLibraryTest::misspeltUriNeverQuotedWithItsSecret_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("no colon") << "postgresql//u:" + Secret + "@host/db" << "postgresql//host/db";
    QTest::newRow("pgsql") << "pgsql://u:" + Secret + "@host/db" << "pgsql://host/db";
    QTest::newRow("fragment") << "postgresql://station@db.invalid/x?connect_timeout=1#password=" + Secret
                              << "postgresql://db.invalid/x?connect_timeout=1";
    QTest::newRow("URI in a parameter")
        << "postgresql:///x?host=/nonexistent&dbname=postgresql://u:" + Secret + "@h/x"
        << "holds another URI in its parameter dbname";
}

void ServerLibraryTest::misspeltUriNeverQuotedWithItsSecret()
{
    QFETCH(QString, uri);
    QFETCH(QString, mentions);
    const ToolRun run = runTool({"export", uri, "-"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(mentions.toUtf8()), run.err.constData());
    QVERIFY2(!run.err.contains(Secret.toUtf8()), run.err.constData());
    // Given where a file is expected (the arguments swapped), it is shown as a store is.
    TestLibrary library(TestLibrary::Engine::Sqlite);
    library.create({});
    for (const QStringList &args :
         {QStringList{"import", uri, library.path()}, QStringList{"export", library.path(), uri}}) {
        const ToolRun swapped = runTool(args);
        QCOMPARE(swapped.exitCode, 1);
        QVERIFY2(!swapped.err.contains(Secret.toUtf8()), swapped.err.constData());
    }
    MainWindowFixture f({}, programmer);
    pointAt(f, uri);
    f.window->show();
    QCOMPARE(f.endedWith, 1);
    QCOMPARE(f.prompter.shown.size(), 1);
    QVERIFY2(!f.prompter.shown[0].text.contains(Secret), qPrintable(f.prompter.shown[0].text));
}

QTEST_MAIN(ServerLibraryTest)
#include "test_server_library.moc"
