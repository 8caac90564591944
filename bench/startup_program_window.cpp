// KorvaneTest as main() starts it, on the station folder given, to its first mapped window
// (after the first activation, which runs as the window is shown).
#include "MappedWindow.h"
#include "app/Program.h"
#include "ui/Prompter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvaneTest"));
    bench::ExitWhenMapped exit;
    ui::QtPrompter prompter;
    return ui::runKorvaneTest(QString::fromLocal8Bit(argv[1]), prompter);
}
