// One Load Test with the card flag off, at log sizes 0, 100,000 and 300,000 entries: the
// cost of a load must not grow with the log. Also the memory one log entry takes.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"

#include <QApplication>
#include <QPushButton>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    testing::MainWindowFixture f({{"T1", "*IDN?", "MEAS:VOLT:DC?", ""}},
                                 {"0", "0", "0", "1", "2", "3", "pw", " 0 "});
    f.show();
    auto *log = f.window->actionsLog();
    auto *load = f.control<QPushButton>("cmdLoadTest");
    const auto oneLoad = [&] {
        load->click();
        QApplication::processEvents(); // includes painting the log
    };

    double atZero = 0;
    for (const int size : {0, 100000, 300000}) {
        const long before = bench::heapInUse();
        const int startCount = log->count();
        while (log->count() < size)
            log->insertAtTop(QStringLiteral("         filler entry %1").arg(log->count()));
        QApplication::processEvents(); // pending repaint bookkeeping is freed here
        const long grown = bench::heapInUse() - before;
        if (size > 0)
            std::printf("log memory: %.1f bytes per entry (entries of ~30 characters)\n",
                        double(grown) / (size - startCount));
        const double micros = bench::medianMicros(301, oneLoad);
        std::printf("log %6d entries: one load %.1f us\n", size, micros);
        if (size == 0)
            atZero = micros;
        else
            bench::verdict(qPrintable(QStringLiteral("load cost at %1 / at 0 entries").arg(size)),
                           micros / atZero, 1.5);
        while (log->count() > 0 && size == 0)
            log->clear();
    }
    return 0;
}
