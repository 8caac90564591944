#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QWidget;

namespace ui {

// Validation when the focus is about to leave a control for another control of the same
// window. It runs before Tab, Shift+Tab, an arrow key on a button or a mouse press moves the
// focus, and before the program moves it on purpose; a validator that answers false keeps the focus
// where it is, and the press or key that would have moved it does nothing else either.
class FocusValidation : public QObject
{
public:
    explicit FocusValidation(QWidget *window);

    void setValidator(QWidget *control, std::function<bool()> validate);
    // Runs the validator of the control that has the focus; true when it may leave.
    bool validateLeaving(QWidget *target = nullptr);
    // Moves the focus on the program's own command, after validation.
    bool moveFocus(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *currentControl() const;
    QWidget *focusTargetAt(QWidget *pressed) const;
    bool mousePress(QEvent *event);

    QWidget *m_window;
    QHash<QWidget *, std::function<bool()>> m_validators;
    bool m_swallowRelease = false;
    bool m_validating = false;
};

// Enter clicks the window's current default button and Esc its cancel button, wherever the
// focus is in the window; both can change while the window runs.
class WindowKeys : public QObject
{
public:
    explicit WindowKeys(QWidget *window);

    void setDefaultButton(QAbstractButton *button) { m_default = button; }
    void setCancelButton(QAbstractButton *button) { m_cancel = button; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *enterTarget(QObject *watched) const;

    QWidget *m_window;
    QPointer<QAbstractButton> m_default;
    QPointer<QAbstractButton> m_cancel;
};

} // namespace ui
