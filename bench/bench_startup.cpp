// Start-up, two ways, each in fresh processes:
// - in process: from creating the application to the end of the main window's first
//   activation, next to creating and showing a window with one text box (and, for
//   reference, one empty QWidget);
// - process start to the first mapped window: the program as main() starts it, next to a
//   Qt Widgets program whose window holds one text box and which links Qt alone.
#include "../tests/support/TestSupport.h"
#include "BenchUtil.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <chrono>

namespace {

int child(int argc, char *argv[], const QString &folder)
{
    const auto start = std::chrono::steady_clock::now();
    QApplication app(argc, argv);
    std::unique_ptr<ui::KorvaneTest> window;
    std::unique_ptr<gpib::BoardTable> boards;
    std::unique_ptr<gpib::GpibBinding> binding;
    ui::QtPrompter prompter;
    QWidget empty;
    if (folder == QLatin1String("text")) {
        // A second reference: one text box, which makes Qt load the fonts as any window
        // showing text must.
        new QLineEdit(QStringLiteral("text"), &empty);
        empty.show();
    } else if (!folder.isEmpty()) {
        // As main() builds it, on a station folder made before the clock started.
        boards = std::make_unique<gpib::BoardTable>(folder);
        binding = std::make_unique<gpib::GpibBinding>([&](int b) { return boards->driverFor(b); });
        window = std::make_unique<ui::KorvaneTest>(ui::Station{
            folder, &prompter, [] { return QTime::currentTime(); }, binding.get(), boards.get()});
        window->show(); // the first activation runs as the window is shown
    } else {
        empty.show();
    }
    QApplication::processEvents();
    const auto end = std::chrono::steady_clock::now();
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
    return 0;
}

double medianChildMicros(const QStringList &args)
{
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), args);
        p.waitForFinished(30000);
        times.push_back(p.readAllStandardOutput().trimmed().toDouble());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// From just before the process starts to the first mapped window, which the child reports
// on the monotonic clock that every process shares.
double medianMappedMicros(const QString &program, const QStringList &args)
{
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        QProcess p;
        const auto start = std::chrono::steady_clock::now().time_since_epoch();
        p.start(program, args);
        p.waitForFinished(30000);
        const double mapped = p.readAllStandardOutput().trimmed().toDouble();
        times.push_back(
            mapped - double(std::chrono::duration_cast<std::chrono::microseconds>(start).count()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && QByteArray(argv[1]) == "floor")
        return child(argc, argv, {});
    if (argc >= 2 && QByteArray(argv[1]) == "textfloor")
        return child(argc, argv, QStringLiteral("text"));
    if (argc == 3 && QByteArray(argv[1]) == "program")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    testing::StationFolder station;
    station.createDatabase({{"T1", "*IDN?", "", ""}, {"T2", "*RST", "", ""}});
    station.writeParams(testing::MainWindowFixture::defaultParams());
    const double floor = medianChildMicros({"floor"});
    const double program = medianChildMicros({"program", station.folder()});
    const double textFloor = medianChildMicros({"textfloor"});
    std::printf("in process: empty QWidget %.1f ms, one text box %.1f ms, "
                "KorvaneTest to first activation %.1f ms\n",
                floor / 1000, textFloor / 1000, program / 1000);
    std::printf("%-58s %8.2f\n", "start-up / empty QWidget, in process", program / floor);
    bench::verdict("start-up / one text box, in process", program / textFloor, 1.3);
    const double mappedFloor = medianMappedMicros(QStringLiteral(LINEEDIT_WINDOW), {});
    const double mappedProgram =
        medianMappedMicros(QStringLiteral(PROGRAM_WINDOW), {station.folder()});
    std::printf("process start to mapped window: one-text-box program %.1f ms, "
                "KorvaneTest %.1f ms\n",
                mappedFloor / 1000, mappedProgram / 1000);
    bench::verdict("process start to mapped window / one-text-box program",
                   mappedProgram / mappedFloor, 1.15);
    return 0;
}
