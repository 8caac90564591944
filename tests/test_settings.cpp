// The two settings files on real files in a temporary folder: line rules, the card flag,
// fatal errors, exact output, and saves that never leave a damaged file.
#include "settings/AtomicFile.h"
#include "settings/BoundedFile.h"
#include "settings/Settings.h"
#include "settings/TextLines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using settings::StationSettings;

namespace {

// Checks the settings library's text helpers, readers and savers against files written into a
// fresh QTemporaryDir per test, comparing exact bytes wherever output matters. Most tests come in
// pairs: a _data slot adds named rows through QTest::addColumn and newRow, and the matching slot
// pulls each row with QFETCH and runs once per row. The helpers write and read put raw bytes on
// disk and get them back, sample builds one fixed StationSettings shared by several tests, and
// params builds an eight-line parameters file around a given password. main doubles as a child
// process that saves in an endless loop, so the kill test can cut a save short at any moment.
void write(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    // Truncate makes the new bytes replace any old content completely; a QVERIFY failure here
    // returns only from this helper, so the calling test records the failure and carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray read(const QTemporaryDir &dir, const QString &name)
{
    QFile file(dir.filePath(name));
    // A file that cannot be opened yields the marker "<missing>" rather than empty bytes, so a
    // comparison against expected content fails instead of matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

StationSettings sample()
{
    StationSettings s;
    // The three board values, three addresses, password and card state make up the eight lines of
    // a saved file in that order, as saveWritesExactlyEightLines shows byte for byte.
    s.boardIndex = {"0", "1", "12"};
    s.primaryAddress = {"4", "5", "6"};
    // Leading and trailing blanks show that the password is saved and read back without trimming.
    s.password = " pass word ";
    s.cardState = 1;
    return s;
}

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void lineSplitting_data();
    void lineSplitting();
    void numeric_data();
    void numeric();
    void cardLine_data();
    void cardLine();
    void databasePathIsLineOne();
    void loadKeepsBlanksAndIgnoresExtraLines();
    void fatalFiles_data();
    void fatalFiles();
    void saveWritesExactlyEightLines();
    void failedSaveKeepsOldFile();
    void saveNeverWritesWhatCannotBeReadBack();
    void killDuringSaveNeverLeavesShortFile();
    void unchangedFileKeepsItsBytes_data();
    void unchangedFileKeepsItsBytes();
    void changedLineInTheFilesEncoding_data();
    void changedLineInTheFilesEncoding();
    void databasePathWithoutByteOrderMark_data();
    void databasePathWithoutByteOrderMark();
    void firstLine_data();
    void firstLine();
    void creationNeverReplaces();
};

void SettingsTest::lineSplitting_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("lines");
    // A line ends at CR LF, a lone CR or a lone LF; a last line without an end still counts, but
    // an end at the very end adds no empty line.
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("no end at EOF") << QByteArray("a\r\nb") << QList<QByteArray>{"a", "b"};
    // One CR LF alone yields one empty line, while empty content yields no lines at all.
    QTest::newRow("only CR LF") << QByteArray("\r\n") << QList<QByteArray>{""};
    QTest::newRow("two CR LF at the end") << QByteArray("a\r\n\r\n") << QList<QByteArray>{"a", ""};
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
    // Only CR followed by LF is paired, so LF then CR counts as two ends and leaves an empty line
    // between a and b.
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("blanks kept") << QByteArray(" a \r\n") << QList<QByteArray>{" a "};
}

void SettingsTest::lineSplitting()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(text::splitLines(content), lines);
}

void SettingsTest::numeric_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::newRow("digit") << "7" << true;
    QTest::newRow("letter") << "x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks") << "  " << false;
    // Surrounding blanks, a sign, a point and an exponent are accepted around digits, but at least
    // one digit is required and trailing letters are rejected.
    QTest::newRow("sign, point, exponent, blanks") << " -1.5e3 " << true;
    QTest::newRow("point alone") << "." << false;
    QTest::newRow("sign alone") << "+" << false;
    QTest::newRow("trailing point") << "12." << true;
    QTest::newRow("digits then letter") << "1a" << false;
}

void SettingsTest::numeric()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(settings::isNumeric(text), numeric);
}

void SettingsTest::cardLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("state"); // -1: invalid
    QTest::newRow("' 1 '") << " 1 " << 1;
    QTest::newRow("'1'") << "1" << 1;
    QTest::newRow("' 1'") << " 1" << 1;
    // Values are read as numbers and cut towards zero, so 1.7 becomes 1; only 0, 1 and 2 are valid
    // states.
    QTest::newRow("'1.7' rounds down") << "1.7" << 1;
    QTest::newRow("' 0 '") << " 0 " << 0;
    QTest::newRow("'2' greyed") << "2" << 2;
    QTest::newRow("'3'") << "3" << -1;
    QTest::newRow("'x'") << "x" << -1;
    QTest::newRow("'-1'") << "-1" << -1;
    QTest::newRow("empty") << "" << -1;
}

void SettingsTest::cardLine()
{
    QFETCH(QString, line);
    QFETCH(int, state);
    // parseCardState returns an optional; value_or(-1) maps an empty result onto the -1 the rows
    // use for invalid.
    const auto parsed = settings::parseCardState(line);
    QCOMPARE(parsed.value_or(-1), state);
}

void SettingsTest::databasePathIsLineOne()
{
    QTemporaryDir dir;
    // Line one comes back with its blanks and without its line end, and reading leaves the file's
    // bytes untouched, as the next check confirms.
    write(dir, "CommandsPos.ini", " /data/My Tests.db \r\nsecond line\r\n");
    QCOMPARE(*settings::readDatabasePath(dir.path()).value, QStringLiteral(" /data/My Tests.db "));
    QCOMPARE(read(dir, "CommandsPos.ini"), QByteArray(" /data/My Tests.db \r\nsecond line\r\n"));
}

void SettingsTest::loadKeepsBlanksAndIgnoresExtraLines()
{
    QTemporaryDir dir;
    write(dir, "CommandsParams.ini", "0\n1\r12\r\n4\r\n5\r\n6\r\n pass word \r\n 2 \r\nextra\r\n");
    const auto loaded = settings::readSettingsFile(dir.path());
    QVERIFY2(loaded.value, qPrintable(loaded.error));
    StationSettings expected = sample();
    expected.cardState = 2;
    // Matching sample with state 2 shows the mixed line ends split into 0, 1 and 12 as separate
    // values.
    QCOMPARE(loaded.value->values, expected);

    // The extra line is gone after a save; the greyed state is written back as " 2 ".
    QCOMPARE(settings::saveSettings(dir.path(), loaded.value->values, loaded.value->asRead),
             QString());
    // After the save every line ends in CR LF, the state keeps its blank padding and the ninth
    // line is not written.
    QCOMPARE(read(dir, "CommandsParams.ini"),
             QByteArray("0\r\n1\r\n12\r\n4\r\n5\r\n6\r\n pass word \r\n 2 \r\n"));
}

void SettingsTest::fatalFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // "<none>": the file does not exist
    QTest::addColumn<QString>("mentions");
    QTest::newRow("no position file")
        << "CommandsPos.ini" << QByteArray("<none>") << "cannot be read";
    QTest::newRow("empty position file") << "CommandsPos.ini" << QByteArray() << "empty";
    QTest::newRow("no params file")
        << "CommandsParams.ini" << QByteArray("<none>") << "cannot be read";
    QTest::newRow("seven lines") << "CommandsParams.ini"
                                 << QByteArray("0\r\n0\r\n0\r\n1\r\n2\r\n3\r\npw\r\n")
                                 << "has 7 lines";
    QTest::newRow("card 3") << "CommandsParams.ini"
                            << QByteArray("0\r\n0\r\n0\r\n1\r\n2\r\n3\r\npw\r\n3\r\n") << "Line 8";
    QTest::newRow("card x") << "CommandsParams.ini"
                            << QByteArray("0\r\n0\r\n0\r\n1\r\n2\r\n3\r\npw\r\nx\r\n") << "Line 8";
}

void SettingsTest::fatalFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    // Leaving the file absent makes the reader report that it cannot be read.
    if (content != "<none>")
        write(dir, file, content);
    // The file name picks which reader runs; both results carry an error string.
    const QString error = file == "CommandsPos.ini" ? settings::readDatabasePath(dir.path()).error
                                                    : settings::readSettingsFile(dir.path()).error;
    QVERIFY2(error.contains(mentions), qPrintable(error));
    // Each error must also name the full path of the file at fault.
    QVERIFY2(error.contains(dir.filePath(file)), qPrintable(error));
}

void SettingsTest::saveWritesExactlyEightLines()
{
    QTemporaryDir dir;
    StationSettings values = sample();
    // An empty password and state 0 still give eight lines: the seventh is empty and the state is
    // written padded as " 0 ".
    values.password.clear();
    values.cardState = 0;
    QCOMPARE(settings::saveSettings(dir.path(), values), QString());
    QCOMPARE(read(dir, "CommandsParams.ini"),
             QByteArray("0\r\n1\r\n12\r\n4\r\n5\r\n6\r\n\r\n 0 \r\n"));
    const auto back = settings::readSettingsFile(dir.path());
    // Reading the saved file back gives equal values, so the empty password survives the round
    // trip.
    QCOMPARE(back.value->values, values);
}

void SettingsTest::failedSaveKeepsOldFile()
{
    // Root ignores folder permissions, so the save would succeed and the check below would prove
    // nothing.
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders; the window test covers a failed save");
    QTemporaryDir dir;
    write(dir, "CommandsParams.ini", "old\r\n");
    // Taking write permission away from the folder blocks the save while leaving the old file
    // readable.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const QString error = settings::saveSettings(dir.path(), sample());
    // Permissions are restored before any check, because a failing check returns from the test and
    // QTemporaryDir could not then delete the folder's contents.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!error.isEmpty());
    QCOMPARE(read(dir, "CommandsParams.ini"), QByteArray("old\r\n"));
}

void SettingsTest::saveNeverWritesWhatCannotBeReadBack()
{
    QTemporaryDir dir;
    write(dir, "CommandsParams.ini", "old\r\n");
    StationSettings values = sample();
    // The password alone is as long as text::SettingsFileLimit, so the whole file with its other
    // lines is longer still; the save must refuse it with an error naming "reads back" and leave
    // the old bytes.
    values.password = QString(text::SettingsFileLimit, QLatin1Char('p'));
    QVERIFY(settings::saveSettings(dir.path(), values).contains("reads back"));
    QCOMPARE(read(dir, "CommandsParams.ini"), QByteArray("old\r\n"));

    values.password.chop(100); // the longest password that fits is saved and read back
    QCOMPARE(settings::saveSettings(dir.path(), values), QString());
    QCOMPARE(settings::readSettingsFile(dir.path()).value->values.password, values.password);
}

void SettingsTest::killDuringSaveNeverLeavesShortFile()
{
    // A second process saves over and over; it is killed at arbitrary moments, and every
    // time the file left behind is one whole settings file.
    QTemporaryDir dir;
    // whole holds the exact bytes a complete save of sample produces; the first save puts them on
    // disk before any child runs, so every round compares against the same content.
    const QByteArray whole = settings::settingsFileContent(sample());
    QCOMPARE(settings::saveSettings(dir.path(), sample()), QString());
    for (int round = 0; round < 8; ++round) {
        QProcess saver;
        // The child is this same test binary started with --save-loop, which main turns into an
        // endless save into dir.
        saver.start(QCoreApplication::applicationFilePath(), {"--save-loop", dir.path()});
        QVERIFY(saver.waitForStarted());
        // The wait grows by 17 ms per round, from 30 ms up to 149 ms, so the kills land at
        // different points of a save.
        QTest::qWait(30 + 17 * round);
        ::kill(static_cast<pid_t>(saver.processId()), SIGKILL);
        // Waiting for the process to end makes sure no save is still running when the file is
        // read.
        saver.waitForFinished();
        QCOMPARE(read(dir, "CommandsParams.ini"), whole);
    }
}

namespace {

// Builds six fixed number lines, the password line and the state " 1 ", each ended by CR LF; start
// goes in front of the first line's bytes, for a byte-order mark or a leading byte.
QByteArray params(const QByteArray &password, const QByteArray &start = {})
{
    return start + "0\r\n1\r\n2\r\n4\r\n5\r\n6\r\n" + password + "\r\n 1 \r\n";
}

} // namespace

// Each row loads a file and saves it unchanged with asRead; the bytes must come back exactly,
// whatever the encoding, except that line ends become CR LF and lines after the eighth are
// dropped.
void SettingsTest::unchangedFileKeepsItsBytes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("password"); // as the user sees it
    QTest::addColumn<QByteArray>("saved");
    const QByteArray cafe1252 = params("caf\xE9");
    QTest::newRow("Windows-1252 byte") << cafe1252 << QStringLiteral("caf\u00E9") << cafe1252;
    const QByteArray undefined1252 = params("\x81\x8D\x8F\x90\x9D\x80");
    QTest::newRow("Windows-1252 unassigned bytes")
        << undefined1252 << QStringLiteral("\u0081\u008D\u008F\u0090\u009D\u20AC") << undefined1252;
    const QByteArray mixed = params("caf\xC3\xA9 caf\xE9");
    QTest::newRow("UTF-8 and Windows-1252 mixed")
        << mixed << QStringLiteral("caf\u00C3\u00A9 caf\u00E9") << mixed;
    const QByteArray utf8 = params("caf\xC3\xA9");
    QTest::newRow("UTF-8") << utf8 << QStringLiteral("caf\u00E9") << utf8;
    const QByteArray bom = params("pw", "\xEF\xBB\xBF");
    QTest::newRow("byte-order mark") << bom << QStringLiteral("pw") << bom;
    const QByteArray bom1252 = params("caf\xE9", "\xEF\xBB\xBF");
    QTest::newRow("byte-order mark, Windows-1252 text")
        << bom1252 << QStringLiteral("caf\u00E9") << bom1252;
    // The explicit length keeps the NUL inside the bytes; a plain literal would end at it.
    const QByteArray nul = params(QByteArray("p\0w", 3));
    // QStringView with length 3 likewise keeps the NUL inside the expected password.
    QTest::newRow("NUL byte") << nul << QStringView(u"p\0w", 3).toString() << nul;
    const QByteArray longLine = params(QByteArray(40000, 'L'));
    QTest::newRow("40,000-character line") << longLine << QString(40000, 'L') << longLine;
    QTest::newRow("LF line ends become CR LF")
        << QByteArray("0\n1\n2\n4\n5\n6\npw\n 1 ") << QStringLiteral("pw") << params("pw");
    QTest::newRow("lines after line 8 are gone") << params("pw") + "ninth\r\n"
                                                 << QStringLiteral("pw") << params("pw");
}

void SettingsTest::unchangedFileKeepsItsBytes()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    write(dir, "CommandsParams.ini", content);
    const auto loaded = settings::readSettingsFile(dir.path());
    QVERIFY2(loaded.value, qPrintable(loaded.error));
    QCOMPARE(loaded.value->values.password, password);
    QCOMPARE(settings::saveSettings(dir.path(), loaded.value->values, loaded.value->asRead),
             QString());
    QCOMPARE(read(dir, "CommandsParams.ini"), saved);
}

void SettingsTest::changedLineInTheFilesEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("password"); // the new one
    QTest::addColumn<QByteArray>("saved"); // "<unchanged>": refused, file as it was
    QTest::newRow("Windows-1252 file")
        << params("old", "\xE9") << QStringLiteral("na\u00EFve") << params("na\xEFve", "\xE9");
    QTest::newRow("UTF-8 file with a byte-order mark")
        << params("old", "\xEF\xBB\xBF") << QStringLiteral("na\u00EFve")
        << params("na\xC3\xAFve", "\xEF\xBB\xBF");
    QTest::newRow("UTF-8 file, any character")
        << params("old") << QStringLiteral("\u65E5\u672C") << params("\xE6\x97\xA5\xE6\x9C\xAC");
    // A character Windows-1252 cannot hold makes the save refuse, leaving the file byte for byte
    // as it was.
    QTest::newRow("Windows-1252 cannot hold it")
        << params("old", "\xE9") << QStringLiteral("\u65E5") << QByteArray("<unchanged>");
}

void SettingsTest::changedLineInTheFilesEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    write(dir, "CommandsParams.ini", content);
    const auto loaded = settings::readSettingsFile(dir.path());
    QVERIFY2(loaded.value, qPrintable(loaded.error));
    StationSettings values = loaded.value->values;
    values.password = password;
    // asRead from the load is passed back; the rows show that the save then follows the file's
    // encoding.
    const QString error = settings::saveSettings(dir.path(), values, loaded.value->asRead);
    if (saved == "<unchanged>") {
        QVERIFY2(error.contains("the password") && error.contains("Windows-1252"),
                 qPrintable(error));
        QCOMPARE(read(dir, "CommandsParams.ini"), content);
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(read(dir, "CommandsParams.ini"), saved);
}

void SettingsTest::databasePathWithoutByteOrderMark_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("path");
    // The byte-order mark is not part of the returned path.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF/data/t.db\r\n") << "/data/t.db";
    // The literal is split because a hex escape swallows every hex digit after it, and \xFC
    // directly followed by f would form one larger escape.
    QTest::newRow("Windows-1252") << QByteArray("/data/Pr\xFC"
                                                "fung.db\r\n")
                                  << QStringLiteral("/data/Pr\u00FC"
                                                    "fung.db");
    // Split for the same reason: \xBC followed by f would run on as a single escape.
    QTest::newRow("UTF-8") << QByteArray("/data/Pr\xC3\xBC"
                                         "fung.db")
                           << QStringLiteral("/data/Pr\u00FC"
                                             "fung.db");
}

void SettingsTest::databasePathWithoutByteOrderMark()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, path);
    QTemporaryDir dir;
    write(dir, "CommandsPos.ini", content);
    QCOMPARE(*settings::readDatabasePath(dir.path()).value, path);
}

void SettingsTest::firstLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("CR LF") << "ab\r\ncd"
                           << "ab";
    QTest::newRow("LF") << "ab\ncd"
                        << "ab";
    QTest::newRow("CR") << "ab\rcd"
                        << "ab";
    // A break at the very start gives an empty first line.
    QTest::newRow("line break first") << "\nab"
                                      << "";
    QTest::newRow("no line break") << "a b\tc"
                                   << "a b\tc";
    // Only CR and LF end the first line; U+2028 stays part of the text.
    QTest::newRow("U+2028 is no CR or LF")
        << QStringLiteral("a\u2028b") << QStringLiteral("a\u2028b");
}

void SettingsTest::firstLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(text::firstLine(text), line);
}

void SettingsTest::creationNeverReplaces()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("CommandsParams.ini");
    // createIfAbsent makes the file only when nothing has that name; the second call reports
    // Exists and the first content stays.
    QCOMPARE(text::createIfAbsent(target, "new\r\n").outcome, text::Creation::Created);
    QCOMPARE(read(dir, "CommandsParams.ini"), QByteArray("new\r\n"));
    QCOMPARE(text::createIfAbsent(target, "other\r\n").outcome, text::Creation::Exists);
    QCOMPARE(read(dir, "CommandsParams.ini"), QByteArray("new\r\n"));

    // A file that appears after the new content was written, just before it gets its name,
    // is kept.
    write(dir, "finished", "finished\r\n");
    // The target is written before the link, standing in for a file that appears just before the
    // finished content gets its name.
    write(dir, "KorvaneHelp.txt", "appeared\r\n");
    // linkIfAbsent gives the finished file the target name only if the target is absent, so here
    // it reports Exists and the target keeps its content.
    QCOMPARE(text::linkIfAbsent(dir.filePath("finished"), dir.filePath("KorvaneHelp.txt")).outcome,
             text::Creation::Exists);
    QCOMPARE(read(dir, "KorvaneHelp.txt"), QByteArray("appeared\r\n"));
    QStringList files = QDir(dir.path()).entryList(QDir::Files);
    files.sort();
    // Exactly these three files remain, so the refused link left no stray file behind and the
    // finished file itself is still there.
    QCOMPARE(files, QStringList({"CommandsParams.ini", "KorvaneHelp.txt", "finished"}));
}

int main(int argc, char *argv[])
{
    // Started with --save-loop and a folder, the binary never runs the tests: it saves sample
    // there again and again until the parent test kills it.
    if (argc == 3 && QByteArray(argv[1]) == "--save-loop") {
        for (;;)
            settings::saveSettings(QString::fromLocal8Bit(argv[2]), sample());
    }
    // The application object is built before qExec, and the kill test uses its applicationFilePath
    // to start the child.
    QCoreApplication app(argc, argv);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings.moc"
