#pragma once

#include <QHash>
#include <QList>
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

    // While a handler that must run to its end is under way (Load Test waits on the bus and
    // shows its reports), activations wait: they run in their order once it has ended.
    class HandlerScope
    {
    public:
        HandlerScope();
        ~HandlerScope();
        HandlerScope(const HandlerScope &) = delete;
        HandlerScope &operator=(const HandlerScope &) = delete;
    };

    // Runs `handler` now or, while such a handler is under way (a click that reached a button
    // from outside, over the accessibility bus, while Load Test waited on the bus), once it has
    // ended, after the activations that waited. Dropped when `context` is gone by then.
    void runWhenFree(QObject *context, std::function<void()> handler);

protected:
    // Showing a window activates it, whether or not a window manager then gives it the
    // focus; the focus change that may follow runs nothing more.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ActivationTracker();
    void focusWindowChanged(QWindow *window);
    QWidget *programWindowFor(QWindow *window) const;
    void activate(QWidget *widget);
    void runDeferred();

    QHash<QWidget *, std::function<void()>> m_windows;
    QPointer<QWidget> m_last;
    int m_handlerDepth = 0;
    QList<QPointer<QWidget>> m_deferred;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_deferredCalls;
};

} // namespace ui
