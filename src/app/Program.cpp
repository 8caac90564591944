#include "Program.h"

#include "KorvaneTest.h"
#include "gpib/BoardTable.h"

#include <QApplication>
#include <QScreen>

namespace ui {
namespace {

void centreFrame(QWidget *window)
{
    QRect frame = window->frameGeometry();
    frame.moveCenter(window->screen()->geometry().center());
    window->move(frame.topLeft()); // a window's position is that of its frame
}

// A window manager adds the title bar and border only after the window is shown, so the
// window is centred again the first time its frame is larger than its client area.
class CentreWhenFramed : public QObject
{
public:
    explicit CentreWhenFramed(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const auto type = event->type();
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) &&
            m_window->frameGeometry().size() != m_window->size()) {
            m_window->removeEventFilter(this);
            centreFrame(m_window);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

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
    centreFrame(&window);
    new CentreWhenFramed(&window);
    window.show();
    return QApplication::exec();
}

} // namespace ui
