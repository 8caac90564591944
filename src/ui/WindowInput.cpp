#include "WindowInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

namespace ui {

FocusValidation::FocusValidation(QWidget *window) : QObject(window), m_window(window)
{
    // Watching the native window sees presses and keys before Qt hands out the focus.
    qApp->installEventFilter(this);
}

void FocusValidation::setValidator(QWidget *control, std::function<bool()> validate)
{
    m_validators.insert(control, std::move(validate));
}

QWidget *FocusValidation::currentControl() const
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == m_window)
        return focus;
    return m_window->focusWidget();
}

bool FocusValidation::validateLeaving(QWidget *target)
{
    QWidget *current = currentControl();
    if (!current || current == target || m_validating)
        return true;
    const auto validator = m_validators.constFind(current);
    if (validator == m_validators.constEnd())
        return true;
    m_validating = true;
    const bool allowed = (*validator)();
    m_validating = false;
    return allowed;
}

bool FocusValidation::moveFocus(QWidget *target)
{
    if (!validateLeaving(target))
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

QWidget *FocusValidation::focusTargetAt(QWidget *pressed) const
{
    for (QWidget *w = pressed; w && w != m_window; w = w->parentWidget()) {
        if (!w->isEnabled())
            return nullptr;
        if (w->focusPolicy() & Qt::ClickFocus)
            return w->focusProxy() ? w->focusProxy() : w;
    }
    return nullptr;
}

bool FocusValidation::mousePress(QEvent *event)
{
    const auto *mouse = static_cast<QMouseEvent *>(event);
    QWidget *pressed = m_window->childAt(mouse->position().toPoint());
    QWidget *target = focusTargetAt(pressed);
    QWidget *current = currentControl();
    if (!target || target == current || (current && target->isAncestorOf(current)))
        return false;
    if (validateLeaving(target))
        return false;
    m_swallowRelease = true;
    return true;
}

namespace {

// Key events reach the focus widget (and, when ignored, its parents) rather than the native
// window, so keys are watched on the window's widgets.
bool isKeyForWindow(QObject *watched, QEvent *event, QWidget *window)
{
    return event->type() == QEvent::KeyPress && watched->isWidgetType() &&
           static_cast<QWidget *>(watched)->window() == window;
}

// Tab and Shift+Tab move the focus from any control; Qt's buttons (check boxes included)
// pass it on with the arrow keys as well.
bool keyMovesFocus(QObject *watched, const QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return qobject_cast<QAbstractButton *>(watched) != nullptr;
    default:
        return false;
    }
}

} // namespace

bool FocusValidation::eventFilter(QObject *watched, QEvent *event)
{
    if (isKeyForWindow(watched, event, m_window)) {
        // A key passed on to the parents is validated once, where it was first delivered.
        if (!keyMovesFocus(watched, static_cast<QKeyEvent *>(event)) || watched != currentControl())
            return false;
        return !validateLeaving();
    }
    if (watched != m_window->windowHandle() || !m_window->windowHandle())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_swallowRelease = false;
        return mousePress(event);
    case QEvent::MouseButtonRelease: {
        const bool swallow = m_swallowRelease;
        m_swallowRelease = false;
        return swallow;
    }
    default:
        return false;
    }
}

// As in any Windows form, a push button with the focus takes Enter itself; elsewhere Enter
// goes to the default button, if there is one.
QAbstractButton *WindowKeys::enterTarget(QObject *watched) const
{
    auto *focused = qobject_cast<QPushButton *>(watched);
    if (focused && focused->hasFocus())
        return focused;
    return m_default;
}

WindowKeys::WindowKeys(QWidget *window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (!isKeyForWindow(watched, event, m_window))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return false;
    QAbstractButton *button = nullptr;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        button = enterTarget(watched);
    else if (key->key() == Qt::Key_Escape)
        button = m_cancel;
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

} // namespace ui
