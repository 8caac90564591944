// Two real processes on one test library, as two stations: a peer adds and deletes tests
// while the window in this process looks up, edits and stores. Nothing is lost or corrupted.
// The library is an SQLite file, and then a database on the PostgreSQL test server.
#include "TestLibrary.h"
#include "TestSupport.h"
#include "records/StoreFactory.h"

#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

using testing::MainWindowFixture;
using testing::TestLibrary;

namespace {

// The peer: adds P0..P(n-1), deletes every third one again, then prints "done".
int runPeer(const QString &path, int count)
{
    const auto opened = records::makeTestStore(path);
    auto &store = *opened;
    if (!store.open(path))
        return 2;
    for (int i = 0; i < count; ++i) {
        const records::TestRecord record{QStringLiteral("P%1").arg(i), "*IDN?", "", ""};
        const auto row = store.insertRow(record);
        if (!row)
            return 3;
        std::printf("added P%d\n", i);
        std::fflush(stdout);
        if (i % 3 == 0 && store.deleteRow(*row, record) != records::WriteResult::Changed)
            return 4;
        QThread::msleep(5);
    }
    std::printf("done\n");
    return 0;
}

QString integrity(const QString &path)
{
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec("PRAGMA integrity_check");
        q.next();
        result = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase("check");
    return result;
}

} // namespace

class TwoProcessesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void peerChangesSeenAndNothingLost();
};

void TwoProcessesTest::initTestCase_data()
{
    QTest::addColumn<TestLibrary::Engine>("engine");
    QTest::newRow("sqlite") << TestLibrary::Engine::Sqlite;
    QTest::newRow("postgresql") << TestLibrary::Engine::Postgres;
}

void TwoProcessesTest::peerChangesSeenAndNothingLost()
{
    QFETCH_GLOBAL(TestLibrary::Engine, engine);
    if (engine == TestLibrary::Engine::Postgres && TestLibrary::serverUri().isEmpty())
        QSKIP(TestLibrary::NoServer);
    const QList<records::TestRecord> tests{{"T1", "a", "b", ""}, {"T2", "c", "d", ""}};
    MainWindowFixture f(tests, {"0", "0", "0", "1", "2", "3", "863", " 0 "});
    QString path = f.station.databasePath();
    std::unique_ptr<TestLibrary> server;
    if (engine == TestLibrary::Engine::Postgres) {
        server = std::make_unique<TestLibrary>(engine);
        server->create(tests);
        path = server->path();
        f.station.writeFile("CommandsPos.ini", path.toUtf8() + "\r\n");
    }
    f.show();
    QProcess peer;
    peer.start(QCoreApplication::applicationFilePath(), {"--peer", path, "60"});
    QVERIFY(peer.waitForStarted());

    // While the peer writes, the window edits and stores its own records again and again.
    auto *command = f.control<QLineEdit>("txtCommand(0)");
    int edits = 0;
    while (peer.state() == QProcess::Running && edits < 40) {
        f.selectTestId(edits % 2 ? "T1" : "T2");
        command->setFocus();
        command->selectAll();
        QTest::keyClicks(command, QStringLiteral("edit %1").arg(edits));
        ++edits;
        QTest::qWait(5);
    }
    // The lookup sees a record the peer added, at once: Add/Find shows it without asking.
    QByteArray seen = peer.readAllStandardOutput();
    while (!seen.contains("added P1") && peer.waitForReadyRead(10000))
        seen += peer.readAllStandardOutput();
    QVERIFY(seen.contains("added P1"));
    f.prompter.inputs = {"P1"};
    f.clickButton("cmdAddFind");
    QVERIFY(f.prompter.shown.isEmpty());
    QCOMPARE(f.control<QLineEdit>("txtTestId")->text(), QStringLiteral("P1"));

    // The peer may have ended already while the window was busy.
    QVERIFY(peer.state() == QProcess::NotRunning || peer.waitForFinished(30000));
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);
    QVERIFY(!f.prompter.shown.size()); // no store failed

    // The list shows the peer's records only after the next activation.
    QVERIFY(!f.listedIds().contains("P59"));
    f.window->OpenTestDatabase(path);
    const QStringList ids = f.listedIds();
    QCOMPARE(ids.size(), 2 + 40);
    QVERIFY(ids.contains("P59") && !ids.contains("P0") && !ids.contains("P57"));
    if (server) {
        QVERIFY(server->stored()[0].CommandDetail0.startsWith("edit "));
        return;
    }
    QCOMPARE(integrity(f.station.databasePath()), QStringLiteral("ok"));
    QVERIFY(f.station.storedRecords()[0].CommandDetail0.startsWith("edit "));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && QByteArray(argv[1]) == "--peer") {
        QCoreApplication app(argc, argv);
        return runPeer(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    QApplication app(argc, argv);
    TwoProcessesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_two_processes.moc"
