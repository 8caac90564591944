// Messages that quote what a file of the shared station folder or the database holds, shown
// in the real message box: markup in the quoted text is shown as written, never rendered, so
// that an image source naming /dev/zero or a FIFO cannot freeze the program.
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using testing::MainWindowFixture;

namespace {

// What the real box showed, read from inside its own event loop.
struct Shown
{
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    qint64 afterMs = -1;
};

// Every message the window asks for goes to the real box, which is read and closed at once.
void showInRealBoxes(MainWindowFixture &f, QList<Shown> *shown, const QElapsedTimer &clock)
{
    f.prompter.onMessage = [&f, shown, &clock](const ui::MessageSpec &spec) {
        QTimer::singleShot(0, [shown, &clock] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            shown->append({label ? label->text() : QString(),
                           label ? label->textFormat() : Qt::AutoText, clock.elapsed()});
            box->done(QMessageBox::Ok);
        });
        ui::QtPrompter real;
        real.message(f.window.get(), spec);
    };
}

const QByteArray markup = "<img src=%1><b>bold</b>"; // unquoted: an ini value keeps it whole

} // namespace

class PlainTextBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void outsideTextShownLiterally_data();
    void outsideTextShownLiterally();
};

void PlainTextBoxesTest::outsideTextShownLiterally_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("source"); // "/dev/zero", or "fifo": a FIFO in the station folder
    for (const char *source : {"/dev/zero", "fifo"}) {
        QTest::addRow("card flag line of CommandsParams.ini, %s", source) << "params" << source;
        QTest::addRow("database path in CommandsPos.ini, %s", source) << "position" << source;
        QTest::addRow("Library= of the board table, %s", source) << "boards" << source;
        QTest::addRow("Test ID typed at Add/Find, %s", source) << "test id" << source;
    }
}

void PlainTextBoxesTest::outsideTextShownLiterally()
{
    QFETCH(QString, where);
    QFETCH(QString, source);
    QStringList params = {"0", "0", "0", "1", "2", "3", "863", " 1 "};
    auto f = std::make_unique<MainWindowFixture>(
        QList<records::TestRecord>{{"T1", "*IDN?", "", ""}}, params);
    if (source == "fifo") {
        source = f->station.path("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    }
    const QString quoted = QString::fromLatin1(markup).arg(source);
    if (where == "params") {
        params[7] = quoted;
        f->station.writeParams(params);
    } else if (where == "position") {
        f->station.writeFile("CommandsPos.ini", (f->station.path(quoted) + "\r\n").toUtf8());
    } else if (where == "boards") {
        f->station.writeFile("GpibBoards.ini", "[Board0]\nLibrary=/x/" + quoted.toUtf8() + "\n");
    }
    QList<Shown> shown;
    QElapsedTimer clock;
    showInRealBoxes(*f, &shown, clock);
    clock.start();
    if (where == "params" || where == "position") {
        f->show(); // the first activation reads both files
    } else {
        f->show();
        QCOMPARE(shown.size(), 0);
        clock.restart();
        if (where == "boards") {
            QTest::mouseClick(f->control("ChkInt1"), Qt::LeftButton);
            f->clickButton("cmdLoadTest");
        } else {
            f->prompter.inputs = {QString(60, 'x') + quoted};
            f->clickButton("cmdAddFind");
        }
    }
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.contains(quoted), qPrintable(shown[0].text));
    QCOMPARE(shown[0].format, Qt::PlainText);
    // The issue this guards against froze the program for good; a box shown at once is the
    // sign that nothing was loaded from the image source.
    QVERIFY2(shown[0].afterMs < 1000, qPrintable(QString::number(shown[0].afterMs)));
}

QTEST_MAIN(PlainTextBoxesTest)
#include "test_plain_text_boxes.moc"
