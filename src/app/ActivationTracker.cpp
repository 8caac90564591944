/*
 * Keeps one handler per registered program window and runs it when the program shows that window
 * or it gains the focus. A run is skipped when the window is the one last activated, m_last. Focus
 * moving to an unregistered window leaves m_last as it was, so coming back from it runs nothing.
 */
#include "ActivationTracker.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace ui {

ActivationTracker &ActivationTracker::instance()
{
    // Created on first use and never deleted, so it stays connected for the program's life.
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

void ActivationTracker::activate(QWidget *widget)
{
    if (widget == m_last)
        return;
    m_last = widget;
    const auto handler = m_windows.value(widget);
    if (handler)
        handler();
}

} // namespace ui
