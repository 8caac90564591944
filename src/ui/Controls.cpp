#include "Controls.h"

#include "settings/TextLines.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QMimeData>

namespace ui {

void placeTwips(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

QString storedText(const QPlainTextEdit *box)
{
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
    return text;
}

QString installedFamily(std::initializer_list<const char *> families, const QString &fallback)
{
    const QStringList installed = QFontDatabase::families();
    for (const char *name : families) {
        if (installed.contains(QLatin1String(name)))
            return QString::fromLatin1(name);
    }
    return fallback;
}

namespace {

// How many more characters typing or pasting may put into a box: its limit less what it
// holds outside the selection, which the new text replaces.
int roomLeft(int limit, qsizetype held, qsizetype selected)
{
    if (limit == NoTypingLimit)
        return NoTypingLimit;
    return limit - static_cast<int>(held - selected);
}

int roomIn(const QLineEdit *box, int limit)
{
    return roomLeft(limit, box->text().size(), box->selectedText().size());
}

bool insertsText(const QKeyEvent *event)
{
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

} // namespace

LimitedLineEdit::LimitedLineEdit(int typingLimit, QWidget *parent)
    : QLineEdit(parent), m_limit(typingLimit)
{
    holdOneLine(this, typingLimit); // pasting and dropping
}

void LimitedLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (insertsText(event) && roomIn(this, m_limit) < event->text().size())
        return;
    QLineEdit::keyPressEvent(event);
}

void LimitedLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const int room = roomIn(this, m_limit);
    if (room < event->commitString().size())
        event->setCommitString(event->commitString().left(qMax(0, room)));
    QLineEdit::inputMethodEvent(event);
}

namespace {

// Breaking lines at blanks costs time growing with the square of a word's length; past this
// length a word is broken anywhere instead, which takes time linear in it.
constexpr qsizetype longWordLength = 1000;

// No-break spaces are blanks to QChar but never a place where a line breaks.
bool breaksLine(QChar c)
{
    return c.isSpace() && c != QChar::Nbsp && c != QChar(0x2007) && c != QChar(0x202F);
}

bool hasLongWord(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = breaksLine(c) ? 0 : run + 1;
        if (run > longWordLength)
            return true;
    }
    return false;
}

} // namespace

LimitedPlainTextEdit::LimitedPlainTextEdit(int typingLimit, QWidget *parent)
    : QPlainTextEdit(parent), m_limit(typingLimit), m_wordWrap(wordWrapMode())
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_programSetting && onUserEdit)
            onUserEdit();
    });
}

void LimitedPlainTextEdit::setProgramText(const QString &text)
{
    m_programSetting = true;
    // A new wrap mode lays out again what the box holds, so it is set on an empty box.
    clear();
    setWordWrapMode(hasLongWord(text) ? QTextOption::WrapAnywhere : m_wordWrap);
    setPlainText(text);
    m_programSetting = false;
}

int LimitedPlainTextEdit::room() const
{
    const auto stored = [](const QString &s) {
        return static_cast<int>(s.size() + s.count(QLatin1Char('\n')) +
                                s.count(QChar::ParagraphSeparator));
    };
    return roomLeft(m_limit, stored(toPlainText()), stored(textCursor().selectedText()));
}

void LimitedPlainTextEdit::insertLimited(const QString &text)
{
    QString fitting;
    int available = room();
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
    if (cost > 0 && room() < cost && !isReadOnly())
        return;
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedPlainTextEdit::insertFromMimeData(const QMimeData *source)
{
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
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
        onClick();
}

namespace {

class ClickFilter : public QObject
{
public:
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

namespace {

// Set on a one-line box while the program puts its own text in.
constexpr const char *ProgramTextProperty = "korvaneProgramText";

// Every way text reaches a one-line box other than typing: the paste keys, the context
// menu's Paste, the X11 middle-button paste, a drop and an input method's commit.
class OneLineFilter : public QObject
{
public:
    OneLineFilter(QLineEdit *box, int typingLimit) : QObject(box), m_box(box), m_limit(typingLimit)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (m_forwarding)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPress(static_cast<QKeyEvent *>(event));
        case QEvent::MouseButtonRelease:
            return middleRelease(static_cast<QMouseEvent *>(event));
        case QEvent::ContextMenu:
            contextMenu(static_cast<QContextMenuEvent *>(event));
            return true;
        case QEvent::Drop:
            drop(static_cast<QDropEvent *>(event));
            return true;
        case QEvent::InputMethod:
            commit(static_cast<QInputMethodEvent *>(event));
            return false;
        default:
            return false;
        }
    }

private:
    QString fitting(const QString &text) const
    {
        return text::firstLine(text).left(qMax(0, roomIn(m_box, m_limit)));
    }
    void paste(QClipboard::Mode mode)
    {
        const QString text = fitting(QApplication::clipboard()->text(mode));
        if (!m_box->isReadOnly() && !text.isEmpty())
            m_box->insert(text);
    }
    bool keyPress(QKeyEvent *event)
    {
        if (!event->matches(QKeySequence::Paste))
            return false;
        paste(QClipboard::Clipboard);
        return true;
    }
    bool middleRelease(QMouseEvent *event)
    {
        if (event->button() != Qt::MiddleButton || !QApplication::clipboard()->supportsSelection())
            return false;
        m_box->deselect();
        paste(QClipboard::Selection);
        return true;
    }
    void contextMenu(QContextMenuEvent *event)
    {
        QMenu *menu = m_box->createStandardContextMenu();
        if (QAction *pasteAction = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
            disconnect(pasteAction, &QAction::triggered, nullptr, nullptr);
            connect(pasteAction, &QAction::triggered, this,
                    [this] { paste(QClipboard::Clipboard); });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
    // The box handles the drop itself (place, move or copy), given only the fitting text.
    void drop(QDropEvent *event)
    {
        const QString text = event->mimeData()->text();
        // Moving text inside the box adds nothing, so only its line break is cut.
        const bool inside = event->source() == m_box && event->dropAction() == Qt::MoveAction;
        const QString kept = inside ? text::firstLine(text) : fitting(text);
        if (kept.isEmpty() || m_box->isReadOnly()) {
            event->ignore(); // the source keeps its text
            return;
        }
        QMimeData cut;
        cut.setText(kept);
        // Text from elsewhere that was cut is copied, so that its source does not lose the rest.
        const bool shortened = kept.size() != text.size() && !inside;
        QDropEvent forwarded(event->position(),
                             shortened ? Qt::CopyAction : event->possibleActions(), &cut,
                             event->buttons(), event->modifiers());
        forwarded.setDropAction(shortened ? Qt::CopyAction : event->dropAction());
        m_forwarding = true;
        QCoreApplication::sendEvent(m_box, &forwarded);
        m_forwarding = false;
        event->setDropAction(forwarded.dropAction());
        event->setAccepted(forwarded.isAccepted());
    }
    void commit(QInputMethodEvent *event)
    {
        const QString text = text::firstLine(event->commitString());
        if (text != event->commitString())
            event->setCommitString(text, event->replacementStart(), event->replacementLength());
    }

    QLineEdit *m_box;
    int m_limit;
    bool m_forwarding = false;
};

} // namespace

void holdOneLine(QLineEdit *box, int typingLimit)
{
    box->setMaxLength(NoTypingLimit); // QLineEdit would cut setText at 32767 characters
    box->setAcceptDrops(true);
    new OneLineFilter(box, typingLimit);
    // Text set from outside (an automation tool over the accessibility bus) takes none of the
    // ways above; it is cut at its first line break as soon as it is in.
    QObject::connect(box, &QLineEdit::textChanged, box, [box] {
        const QString text = box->text();
        if (!box->property(ProgramTextProperty).toBool() && text::firstLine(text) != text)
            box->setText(text::firstLine(text));
    });
}

void setProgramText(QLineEdit *box, const QString &text)
{
    box->setProperty(ProgramTextProperty, true);
    box->setText(text);
    box->setProperty(ProgramTextProperty, false);
}

void onUserText(QLineEdit *box, const std::function<void(const QString &)> &edited)
{
    // The box's text, not the signal's: a handler before this one may have cut it.
    QObject::connect(box, &QLineEdit::textChanged, box, [box, edited] {
        if (!box->property(ProgramTextProperty).toBool())
            edited(box->text());
    });
}

} // namespace ui
