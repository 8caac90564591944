/*
 * Starts the program. On Linux it first checks that a display is set when the Qt platform needs
 * one, and otherwise exits with status 2 and a hint. It then creates the application and runs it
 * on the station folder fixed at build time.
 */
#include "app/Program.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

bool displayAvailable()
{
#ifdef Q_OS_LINUX
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // An unset QT_QPA_PLATFORM counts as needing a display; offscreen and other platforms pass
    // without one.
    const bool needsDisplay = !platform || QByteArray(platform).startsWith("xcb") ||
                              QByteArray(platform).startsWith("wayland");
    return !needsDisplay || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fputs("KorvaneTest needs a graphical display: none is set (DISPLAY is empty). "
                   "Run it on the station's desktop, or under a virtual one: xvfb-run -a "
                   "korvanetest\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvaneTest"));
    ui::QtPrompter prompter;
    return ui::runKorvaneTest(QStringLiteral(KORVANE_STATION_FOLDER), prompter);
}
