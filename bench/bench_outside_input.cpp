// Work on large outside input: the number check on a million digits, the layout of a megabyte
// of Instructions without a blank, and sorting a thousand long test IDs, each next to the way
// it was done before (a backtracking pattern, breaking only at blanks, a sort key per ID).
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"
#include "records/TestIdList.h"
#include "settings/Settings.h"
#include "ui/Controls.h"

#include <QApplication>
#include <QCollator>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

bool patternNumeric(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    return pattern.match(text).hasMatch();
}

void numberCheck()
{
    for (const int n : {100'000, 1'000'000}) {
        const QString line = QString(n, QLatin1Char('7')) + QLatin1Char('x');
        const double ms = bench::medianMicros(5, [&] { settings::isNumeric(line); }) / 1000;
        std::printf("number check, %7d digits then x: %8.2f ms\n", n, ms);
        if (n == 1'000'000)
            bench::verdict("number check on 1,000,000 digits (ms)", ms, 50);
    }
    for (const int n : {10'000, 30'000}) { // the pattern grows with the square: keep it short
        const QString line = QString(n, QLatin1Char('7')) + QLatin1Char('x');
        const double ms = bench::medianMicros(3, [&] { patternNumeric(line); }) / 1000;
        std::printf("  former pattern, %6d digits then x: %8.2f ms\n", n, ms);
    }
}

double layoutMillis(QPlainTextEdit &box, const std::function<void()> &setText)
{
    const auto show = [&] {
        box.clear();
        setText();
        box.viewport()->repaint();     // lays out the visible block
        QApplication::processEvents(); // and whatever the new text queued
    };
    return bench::medianMicros(3, show) / 1000;
}

void instructionsLayout()
{
    ui::LimitedPlainTextEdit box(1000);
    box.resize(497, 49);
    box.show();
    for (const int n : {100'000, 1 << 20}) {
        const QString word(n, QLatin1Char('w'));
        const double ms = layoutMillis(box, [&] { box.setProgramText(word); });
        std::printf("Instructions layout, %7d characters, no blank: %8.2f ms\n", n, ms);
        if (n == 1 << 20)
            bench::verdict("layout of 1 MB Instructions without a blank (ms)", ms, 1000);
    }
    QPlainTextEdit former;
    former.resize(497, 49);
    former.show();
    for (const int n : {25'000, 50'000}) {
        const QString word(n, QLatin1Char('w'));
        const double ms = layoutMillis(former, [&] { former.setPlainText(word); });
        std::printf("  breaking at blanks only, %6d characters: %8.2f ms\n", n, ms);
    }
}

// The whole window: selecting a test whose Instructions are a megabyte without a blank.
void instructionsInTheWindow()
{
    const QString word(1 << 20, QLatin1Char('w'));
    testing::MainWindowFixture f({{"LONG", "a", "b", word}, {"SHORT", "a", "b", "short"}});
    const double first = bench::medianMicros(1, [&] { f.show(); }) / 1000;
    std::printf("window: first activation showing 1 MB Instructions: %8.2f ms\n", first);
    bool longNext = false;
    const double ms = bench::medianMicros(6,
                                          [&] {
                                              f.selectTestId(longNext ? "LONG" : "SHORT");
                                              QApplication::processEvents();
                                              longNext = !longNext;
                                          }) /
                      1000;
    std::printf("window: selecting between 1 MB and short Instructions: %8.2f ms\n", ms);
    bench::verdict("window: selecting a test with 1 MB Instructions (ms)", ms, 2000);
}

// A test stored by a script with a 50 Mi-character command line and instructions: the window
// shows the first 1 Mi characters of each, cut with a mark. Floor: the same activation with
// 1 Mi-character fields, which are shown whole.
void hugeFieldsInTheWindow()
{
    const auto firstActivation = [](int length) {
        const QString huge(length, QLatin1Char('h'));
        testing::MainWindowFixture f({{"HUGE", huge, "b", huge}});
        return bench::medianMicros(1,
                                   [&] {
                                       f.show();
                                       QApplication::processEvents();
                                   }) /
               1000;
    };
    const double floor = firstActivation(1 << 20);
    const double ms = firstActivation(50 << 20);
    std::printf("window: first activation, 1 Mi-character fields: %8.2f ms\n", floor);
    std::printf("window: first activation, 50 Mi-character fields: %8.2f ms\n", ms);
    bench::verdict("window: first activation with 50 Mi-character fields (ms)", ms,
                   4 * floor + 1000);
}

QStringList longIds(int rows, int length, bool commonPart)
{
    QRandomGenerator random(7);
    QStringList ids;
    const QString common(length - 8, QLatin1Char('k'));
    for (int i = 0; i < rows; ++i) {
        QString id;
        if (commonPart) {
            id = common + QString::number(random.bounded(100000000));
        } else {
            id.reserve(length);
            for (int c = 0; c < length; ++c)
                id += QLatin1Char(char('a' + random.bounded(26)));
        }
        ids.append(id);
    }
    return ids;
}

void sortLongIds()
{
    const QCollator collator = records::testIdCollator();
    constexpr int rows = 1000;
    constexpr int length = 64 * 1024; // 1,000 IDs of 64 K characters: 128 MB of text
    for (const bool common : {false, true}) {
        const QStringList ids = longIds(rows, length, common);
        const long before = bench::heapInUse();
        const double ms = bench::medianMicros(3,
                                              [&] {
                                                  QStringList copy = ids;
                                                  records::sortTestIds(copy, collator);
                                              }) /
                          1000;
        std::printf("sort 1,000 IDs of 64 K characters, %s: %8.2f ms, heap after %+ld KB\n",
                    common ? "all alike but the end" : "random", ms,
                    (bench::heapInUse() - before) / 1024);
        if (!common)
            bench::verdict("sort of 1,000 random 64 K IDs (ms)", ms, 2000);
    }
    const QStringList ids = longIds(rows, length, false);
    const long before = bench::heapInUse();
    std::vector<QCollatorSortKey> keys;
    const double ms = bench::medianMicros(1,
                                          [&] {
                                              for (const QString &id : ids)
                                                  keys.push_back(collator.sortKey(id));
                                          }) /
                      1000;
    std::printf("  former sort keys alone for the same IDs: %8.2f ms, %ld MB held\n", ms,
                (bench::heapInUse() - before) / (1024 * 1024));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    numberCheck();
    instructionsLayout();
    instructionsInTheWindow();
    hugeFieldsInTheWindow();
    sortLongIds();
    return 0;
}
