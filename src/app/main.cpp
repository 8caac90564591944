#include "app/KorvaneTest.h"
#include "gpib/BoardTable.h"
#include "settings/StationFiles.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

namespace {

bool displayAvailable()
{
#ifdef Q_OS_LINUX
    const char *platform = std::getenv("QT_QPA_PLATFORM");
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

    const QString folder = station::defaultFolder();
    ui::QtPrompter prompter;
    gpib::BoardTable boards(folder);
    gpib::GpibBinding binding([&boards](int board) { return boards.driverFor(board); });

    ui::KorvaneTest window({folder, &prompter, [] { return QTime::currentTime(); }, &binding,
                            &boards});
    window.onEnded = [](int code) {
        QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); },
                                  Qt::QueuedConnection);
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window.move(screen.center() - window.rect().center());
    window.show();
    return app.exec();
}
