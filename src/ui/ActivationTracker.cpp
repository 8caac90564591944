/*
 * Runs a registered window's handler when it becomes the active program window, either on a
 * non-spontaneous Show or on a focus change to a different registered window. A single heap
 * instance listens to the application's focus changes and filters each added window's events, and
 * both paths end in activate. While any HandlerScope is alive, activations and runWhenFree calls
 * are queued. When the last scope ends, a zero-delay timer runs runDeferred, which replays them in
 * order and queues them again if a new scope has begun.
 */
#include "ActivationTracker.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ui {

ActivationTracker &ActivationTracker::instance()
{
    // Created on first call and never deleted.
    static ActivationTracker *tracker = new ActivationTracker;
    return *tracker;
}

ActivationTracker::ActivationTracker()
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &ActivationTracker::focusWindowChanged);
}

void ActivationTracker::add(QWidget *window, std::function<void()> onActivate)
{
    m_windows.insert(window, std::move(onActivate));
    window->installEventFilter(this);
}

void ActivationTracker::remove(QWidget *window)
{
    m_windows.remove(window);
    // With m_last cleared, the next activation of any window runs its handler.
    if (m_last == window)
        m_last = nullptr;
}

QWidget *ActivationTracker::programWindowFor(QWindow *window) const
{
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it.key()->windowHandle() == window)
            return it.key();
    }
    return nullptr;
}

void ActivationTracker::focusWindowChanged(QWindow *window)
{
    QWidget *widget = programWindowFor(window);
    // Modal boxes and other applications leave the last program window as it was.
    if (widget)
        activate(widget);
}

bool ActivationTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && !event->spontaneous())
        activate(static_cast<QWidget *>(watched));
    return false;
}

ActivationTracker::HandlerScope::HandlerScope()
{
    ++instance().m_handlerDepth;
}

ActivationTracker::HandlerScope::~HandlerScope()
{
    ActivationTracker &tracker = instance();
    // Only the outermost scope schedules the replay. The timer runs it from the event loop after
    // the handler has returned.
    if (--tracker.m_handlerDepth == 0 &&
        (!tracker.m_deferred.isEmpty() || !tracker.m_deferredCalls.isEmpty()))
        QTimer::singleShot(0, &tracker, &ActivationTracker::runDeferred);
}

void ActivationTracker::runDeferred()
{
    // The queue is swapped out first, so activations queued during this loop go into a fresh list
    // instead of the one being walked.
    const QList<QPointer<QWidget>> deferred = std::exchange(m_deferred, {});
    for (const QPointer<QWidget> &widget : deferred) {
        if (m_handlerDepth > 0) { // a handler began meanwhile: the rest waits for it
            m_deferred << widget;
            continue;
        }
        if (!widget) // a window closed since: it was another one, so the next one counts
            m_last = nullptr;
        else
            activate(widget);
    }
    const auto calls = std::exchange(m_deferredCalls, {});
    for (const auto &[context, handler] : calls) {
        if (m_handlerDepth > 0)
            m_deferredCalls.append({context, handler});
        else if (context)
            handler();
    }
}

void ActivationTracker::runWhenFree(QObject *context, std::function<void()> handler)
{
    if (m_handlerDepth > 0)
        m_deferredCalls.append({context, std::move(handler)});
    else
        handler();
}

void ActivationTracker::activate(QWidget *widget)
{
    if (m_handlerDepth > 0) {
        m_deferred << widget;
        return;
    }
    // The same window again runs nothing; a Show followed by its focus change runs the handler
    // once.
    if (widget == m_last)
        return;
    m_last = widget;
    // A widget that was never added gives an empty function, which is skipped.
    const auto handler = m_windows.value(widget);
    if (handler)
        handler();
}

} // namespace ui
