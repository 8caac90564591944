// Writes the program's icon as PNG files in the layout of the hicolor icon theme:
// <folder>/<size>x<size>/apps/korvanetest.png. Run at build time; the files are installed.
#include "ui/ProgramIcon.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Shapes painted into an image need no display and no platform plugin.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fputs("usage: korvanetest-icons <folder> <size>...\n", stderr);
        return 2;
    }
    for (const QString &sizeText : args.mid(2)) {
        const int size = sizeText.toInt();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args.at(1)).arg(size);
        const QString file = dir + QStringLiteral("/korvanetest.png");
        if (size <= 0 || !QDir().mkpath(dir) || !ui::programIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write the %s pixel icon %s\n", qPrintable(sizeText),
                         qPrintable(file));
            return 1;
        }
    }
    return 0;
}
