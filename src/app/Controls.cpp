/*
 * Supplies input controls that cap how much a user can enter, plus small click helpers. Each
 * capped editor works out its room from its limit, its text and the selection that typing would
 * replace. Every paste path goes through insertLimited, which trims the text to that room, and
 * typed keys or input-method commits that would overflow are dropped or cut.
 */
#include "Controls.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>

namespace ui {

void placeTwips(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

namespace {

bool insertsText(const QKeyEvent *event)
{
    const QString text = event->text();
    // Printable text with no Ctrl or Meta counts as typing; shortcuts and control keys pass
    // through unchecked.
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

} // namespace

LimitedLineEdit::LimitedLineEdit(int typingLimit, QWidget *parent)
    : QLineEdit(parent), m_limit(typingLimit)
{
    setAcceptDrops(false); // dropped text would bypass the limit
}

int LimitedLineEdit::room() const
{
    // The selection counts as free, since typing replaces it: a limit of 1 with its one character
    // selected leaves room 1.
    return m_limit - (static_cast<int>(text().size()) - static_cast<int>(selectedText().size()));
}

void LimitedLineEdit::insertLimited(const QString &inserted)
{
    const int available = room();
    if (available > 0 && !isReadOnly())
        insert(inserted.left(available));
}

void LimitedLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        insertLimited(QApplication::clipboard()->text());
        return;
    }
    if (insertsText(event) && room() < event->text().size())
        return;
    QLineEdit::keyPressEvent(event);
}

void LimitedLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (room() < event->commitString().size()) {
        event->setCommitString(event->commitString().left(qMax(0, room())));
    }
    QLineEdit::inputMethodEvent(event);
}

void LimitedLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    if (QAction *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
        // Every connection of the standard paste action is cut, so only the limited insert runs.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this,
                [this] { insertLimited(QApplication::clipboard()->text()); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LimitedLineEdit::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) { // X11 selection paste
        insertLimited(QApplication::clipboard()->text(QClipboard::Selection));
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

LimitedPlainTextEdit::LimitedPlainTextEdit(int typingLimit, QWidget *parent)
    : QPlainTextEdit(parent), m_limit(typingLimit)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // m_programSetting keeps text set by setProgramText from being reported as a user edit.
        if (!m_programSetting && onUserEdit)
            onUserEdit();
    });
}

void LimitedPlainTextEdit::setProgramText(const QString &text)
{
    m_programSetting = true;
    setPlainText(text);
    m_programSetting = false;
}

int LimitedPlainTextEdit::room() const
{
    // A line break counts as two against the limit, whether it shows as a newline in the text or a
    // paragraph separator in the selection; limit 10 with ab, newline, cd costs 6 and leaves room
    // 4.
    const auto stored = [](const QString &s) {
        return static_cast<int>(s.size() + s.count(QLatin1Char('\n')) +
                                s.count(QChar::ParagraphSeparator));
    };
    return m_limit - stored(toPlainText()) + stored(textCursor().selectedText());
}

void LimitedPlainTextEdit::insertLimited(const QString &text)
{
    QString fitting;
    int available = room();
    // Characters are taken in order up to the first that does not fit, so a newline costing 2 with
    // 1 left ends the insert there.
    for (const QChar c : text) {
        const int cost = c == QLatin1Char('\n') ? 2 : 1;
        if (cost > available)
            break;
        fitting += c;
        available -= cost;
    }
    if (!fitting.isEmpty() && !isReadOnly())
        insertPlainText(fitting);
}

void LimitedPlainTextEdit::keyPressEvent(QKeyEvent *event)
{
    const bool newline = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const int cost = newline ? 2 : insertsText(event) ? static_cast<int>(event->text().size()) : 0;
    // Return and Enter cost 2, like a stored break.
    if (cost > 0 && room() < cost && !isReadOnly())
        return;
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedPlainTextEdit::insertFromMimeData(const QMimeData *source)
{
    // Pastes and drops both arrive here, so both keep to the limit.
    if (source && source->hasText())
        insertLimited(source->text());
}

void LimitedPlainTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (room() < event->commitString().size())
        event->setCommitString(event->commitString().left(qMax(0, room())));
    QPlainTextEdit::inputMethodEvent(event);
}

void TriStateCheckBox::nextCheckState()
{
    // A user click moves only between checked and unchecked; a partial state set by the program
    // becomes checked.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Runs onClick only for a left release inside the label, so dragging off the label before
    // releasing runs nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
        onClick();
}

} // namespace ui

namespace ui {
namespace {

class ClickFilter : public QObject
{
public:
    // Parented to the widget, so the filter is deleted along with it.
    ClickFilter(QWidget *widget, std::function<void()> handler)
        : QObject(widget), m_handler(std::move(handler))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_handler();
        // Returning false lets the widget still handle the release itself.
        return false;
    }

private:
    std::function<void()> m_handler;
};

} // namespace

void onMouseClick(QWidget *widget, std::function<void()> handler)
{
    new ClickFilter(widget, std::move(handler));
}

} // namespace ui
