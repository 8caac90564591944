// One Load Test with the card flag off, at log sizes 0, 100,000 and 300,000 entries: the
// cost of a load must not grow with the log. Also the memory one log entry takes. For
// reference, the same three entries put at the top of a standard QListView over a light
// model, the other way the log could be drawn.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <functional>

namespace {

const int sizes[] = {0, 100000, 300000};

// Grows the log to each size, printing memory per entry and the median cost of one load.
// A reference is shown with its ratio but held to no target.
void measure(const char *what, bool judged, const std::function<int()> &count,
             const std::function<void(const QString &)> &insertAtTop,
             const std::function<void()> &oneLoad)
{
    double atZero = 0;
    for (const int size : sizes) {
        const long before = bench::heapInUse();
        const int startCount = count();
        while (count() < size)
            insertAtTop(QStringLiteral("         filler entry %1").arg(count()));
        QApplication::processEvents(); // pending repaint bookkeeping is freed here
        const long grown = bench::heapInUse() - before;
        if (size > 0)
            std::printf("%s memory: %.1f bytes per entry (entries of ~30 characters)\n", what,
                        double(grown) / (size - startCount));
        const double micros = bench::medianMicros(301, oneLoad);
        std::printf("%s %6d entries: one load %.1f us\n", what, size, micros);
        if (size == 0)
            atZero = micros;
        else if (!judged)
            std::printf("%s: load cost at %d / at 0 entries %.2f\n", what, size, micros / atZero);
        else
            bench::verdict(qPrintable(QStringLiteral("%1: load cost at %2 / at 0 entries")
                                          .arg(QLatin1String(what))
                                          .arg(size)),
                           micros / atZero, 1.5);
    }
}

// Newest entry in row 0; kept oldest first so that an insert does not move the others.
class NewestFirstModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_entries.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return m_entries.at(m_entries.size() - 1 - index.row());
    }
    void insertAtTop(const QString &entry)
    {
        beginInsertRows({}, 0, 0);
        m_entries.append(QString(entry.constData(), entry.size()));
        endInsertRows();
    }

private:
    QList<QString> m_entries;
};

void referenceListView(QWidget *placeLike)
{
    NewestFirstModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.setGeometry(placeLike->geometry());
    view.show();
    const auto oneLoad = [&] {
        for (int i = 0; i < 3; ++i)
            model.insertAtTop(QStringLiteral("         *IDN?"));
        QApplication::processEvents();
    };
    measure(
        "QListView (reference)", false, [&] { return model.rowCount({}); },
        [&](const QString &e) { model.insertAtTop(e); }, oneLoad);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    {
        testing::MainWindowFixture f({{"T1", "*IDN?", "MEAS:VOLT:DC?", ""}},
                                     {"0", "0", "0", "1", "2", "3", "pw", " 0 "});
        f.show();
        auto *log = f.window->actionsLog();
        auto *load = f.control<QPushButton>("cmdLoadTest");
        const auto oneLoad = [&] {
            load->click();
            QApplication::processEvents(); // includes painting the log
        };
        measure(
            "log", true, [&] { return log->count(); },
            [&](const QString &e) { log->insertAtTop(e); }, oneLoad);
        log->clear();
        referenceListView(log);
    }
    return 0;
}
