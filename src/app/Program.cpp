#include "Program.h"

#include "KorvaneTest.h"
#include "gpib/BoardTable.h"

#include <QApplication>
#include <QScreen>

namespace ui {

int runKorvaneTest(const QString &folder, Prompter &prompter)
{
    gpib::BoardTable boards(folder);
    gpib::GpibBinding binding([&boards](int board) { return boards.driverFor(board); });
    KorvaneTest window({folder, &prompter, [] { return QTime::currentTime(); }, &binding, &boards});
    // The window's first activation may end the program before the event loop runs, so
    // the exit is queued for it.
    window.onEnded = [](int code) {
        QMetaObject::invokeMethod(
            qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window.move(screen.center() - window.rect().center());
    window.show();
    return QApplication::exec();
}

} // namespace ui
