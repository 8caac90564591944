// The LAN and serial drivers as the program gets them: from its module, loaded from beside
// the program's file when a board first names one of them. This test hands over no linked
// drivers, so every prologix and vxi11 board here is the module's.
#include "DriverStation.h"
#include "FakeAdapter.h"
#include "gpib/LanDrivers.h"
#ifdef VXI11_SERVER_PATH
#include "Vxi11Gateway.h"
#endif

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <dlfcn.h>
#include <sys/stat.h>

using testing::DriverStation;
using testing::FakeAdapter;
using testing::loadOn;

namespace {

bool mapped(const QString &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(fileName.toUtf8());
}

} // namespace

class LanModuleTest : public QObject
{
    Q_OBJECT

private slots:
    void programLinksNoNetwork();
    void boardsLoadThroughTheModule();
    void moduleRefused_data();
    void moduleRefused();
    void moduleBesideTheProgram_data();
    void moduleBesideTheProgram();
};

// What the program maps before its window shows: no Qt Network or Serial Port, which only
// the module needs.
void LanModuleTest::programLinksNoNetwork()
{
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    if (readelf.isEmpty())
        QSKIP("readelf (binutils) is missing");
    QProcess dynamic;
    dynamic.start(readelf, {"-d", PROGRAM_PATH});
    QVERIFY(dynamic.waitForFinished(30000));
    const QByteArray needed = dynamic.readAllStandardOutput();
    QVERIFY2(needed.contains("libQt6Widgets"), needed.constData());
    QVERIFY2(!needed.contains("libQt6Network") && !needed.contains("libQt6SerialPort"),
             needed.constData());
}

void LanModuleTest::boardsLoadThroughTheModule()
{
    QVERIFY(!mapped(QStringLiteral("korvanetest-lan.so")));
    FakeAdapter adapter;
    adapter.startListening();
    DriverStation s;
    QByteArray table =
        "[Board1]\nDriver=prologix\nPort=127.0.0.1:" + QByteArray::number(adapter.port()) + "\n";
#ifdef VXI11_SERVER_PATH
    testing::Vxi11Gateway gateway;
    QVERIFY(gateway.ok());
    table += gateway.table(2);
#endif
    s.writeTable(table);
    s.load(loadOn(1, 5, "*IDN?", "VOLT 1"));
    QVERIFY2(s.host.reports.isEmpty() && s.host.problems.isEmpty(),
             qPrintable((s.host.reports + s.host.problems).join('|')));
    QTRY_COMPARE(adapter.bus(), (QStringList{"IFC", "5: *IDN?<LF>{EOI}", "5: VOLT 1<LF>{EOI}"}));
    // The driver came from the module at the program's own place, not from this test.
    QVERIFY(mapped(gpib::lanModulePath()));
#ifdef VXI11_SERVER_PATH
    s.load(loadOn(2, 7, "MEAS?", "END"));
    QVERIFY2(s.host.reports.isEmpty(), qPrintable(s.host.reports.join('|')));
    QCOMPARE(gateway.bus(), (QStringList{"IFC", "7: MEAS?<LF>{EOI}", "7: END<LF>{EOI}"}));
#endif
}

void LanModuleTest::moduleRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<uint>("fileMode");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("loaded");
    Dl_info libm = {};
    QVERIFY(::dladdr(reinterpret_cast<void *>(&::cos), &libm) != 0);
    const QString module = gpib::lanModulePath();
    QTest::newRow("group may write the file")
        << module << 0664u << 0755u << false << "may be written by others" << false;
    QTest::newRow("others may write the folder")
        << module << 0644u << 0757u << false << "may be written by others" << false;
    QTest::newRow("a link to a file others may write")
        << module << 0666u << 0755u << true << "may be written by others" << false;
    QTest::newRow("missing") << QString() << 0644u << 0755u << false << "No such file" << false;
    // Libraries closed to others, under the module's name: loaded, then refused.
    QTest::newRow("another library") << QString::fromLocal8Bit(libm.dli_fname) << 0644u << 0755u
                                     << false << "is not KorvaneTest's module" << true;
    QTest::newRow("another build")
        << OTHER_BUILD_MODULE << 0644u << 0755u << false << "belongs to another build" << true;
}

// A file at the module's place, as an operator or an upgrade may leave it: loaded only when
// it and every folder above it are closed to others, used only when it is this build's module.
void LanModuleTest::moduleRefused()
{
    QFETCH(QString, file);
    QFETCH(uint, fileMode);
    QFETCH(uint, folderMode);
    QFETCH(bool, viaLink);
    QFETCH(QString, why);
    QFETCH(bool, loaded);
    QTemporaryDir dir;
    const QString place = dir.filePath(QStringLiteral("korvanetest-lan.so"));
    const QString copy = viaLink ? dir.filePath(QStringLiteral("elsewhere.so")) : place;
    if (!file.isEmpty()) {
        QVERIFY(QFile::copy(file, copy));
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), fileMode), 0);
    }
    if (viaLink)
        QVERIFY(QFile::link(copy, place));
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), folderMode), 0);
    const gpib::LanModule module = gpib::loadLanModule(place);
    QVERIFY(!module.table);
    QVERIFY2(module.refusal.contains(why), qPrintable(module.refusal));
    QCOMPARE(mapped(copy), loaded);
}

void LanModuleTest::moduleBesideTheProgram_data()
{
    QTest::addColumn<bool>("programElsewhere");
    QTest::addColumn<uint>("topMode");
    QTest::addColumn<uint>("moduleFolderMode");
    QTest::addColumn<bool>("libALink");
    QTest::addColumn<bool>("accepted");
    // A build tree made under umask 002: the folders that hold the program open to the group.
    QTest::newRow("folders shared with the program open")
        << false << 0775u << 0755u << false << true;
    QTest::newRow("the module's own folder open") << false << 0755u << 0775u << false << false;
    QTest::newRow("the program in another tree") << true << 0775u << 0755u << false << false;
    QTest::newRow("lib a link out to an open folder") << false << 0755u << 0755u << true << false;
}

// Where `top` holds bin/ (the program's folder) and lib/korvanetest/: the folders the program
// lies in are as trusted as the program, the module's own folders are checked.
void LanModuleTest::moduleBesideTheProgram()
{
    QFETCH(bool, programElsewhere);
    QFETCH(uint, topMode);
    QFETCH(uint, moduleFolderMode);
    QFETCH(bool, libALink);
    QFETCH(bool, accepted);
    QTemporaryDir top, other;
    const QString lib = (libALink ? other.path() : top.path()) + "/lib";
    QVERIFY(QDir().mkpath(lib + "/korvanetest") && QDir().mkpath(top.filePath("bin")) &&
            QDir().mkpath(other.filePath("bin")));
    if (libALink)
        QVERIFY(QFile::link(lib, top.filePath("lib")));
    const QString place = top.filePath("lib/korvanetest/korvanetest-lan.so");
    QVERIFY(QFile::copy(gpib::lanModulePath(), place));
    const auto mode = [](const QString &path, uint m) {
        return ::chmod(QFile::encodeName(path).constData(), m) == 0;
    };
    QVERIFY(mode(place, 0644) && mode(lib + "/korvanetest", moduleFolderMode) &&
            mode(top.path(), topMode) && mode(other.path(), 0775));
    const QString program = (programElsewhere ? other : top).filePath("bin");
    const gpib::LanModule module = gpib::loadLanModule(place, program);
    QVERIFY2(bool(module.table) == accepted, qPrintable(module.refusal));
    if (!accepted)
        QVERIFY2(module.refusal.contains("may be written by others"), qPrintable(module.refusal));
}

QTEST_GUILESS_MAIN(LanModuleTest)
#include "test_lan_module.moc"
