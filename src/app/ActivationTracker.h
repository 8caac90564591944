#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;
class QWindow;

namespace ui {

// Runs a window's activation when it becomes the program's active window coming from
// another window of the program, or at its first showing. A message box or input box
// closing, or a return from another application, is no activation.
class ActivationTracker : public QObject
{
public:
    static ActivationTracker &instance();

    void add(QWidget *window, std::function<void()> onActivate);
    void remove(QWidget *window);

protected:
    // Showing a window activates it, whether or not a window manager then gives it the
    // focus; the focus change that may follow runs nothing more.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ActivationTracker();
    void focusWindowChanged(QWindow *window);
    QWidget *programWindowFor(QWindow *window) const;
    void activate(QWidget *widget);

    QHash<QWidget *, std::function<void()>> m_windows;
    QPointer<QWidget> m_last;
};

} // namespace ui
