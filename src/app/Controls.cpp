#include "Controls.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

namespace ui {

void placeTwips(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

namespace {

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
    setAcceptDrops(false); // dropped text would bypass the limit
}

int LimitedLineEdit::room() const
{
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

ActionsLogView::ActionsLogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::StyledPanel);
    QPalette colours = viewport()->palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    viewport()->setPalette(colours);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

void ActionsLogView::insertAtTop(const QString &entry)
{
    QString copy(entry.constData(), entry.size()); // no spare capacity kept for a shift's log
    m_entries.append(std::move(copy));
    if (m_current >= 0)
        ++m_current; // the selected entry keeps its text
    updateScrollRange();
    viewport()->update();
}

void ActionsLogView::clear()
{
    m_entries.clear();
    m_current = -1;
    updateScrollRange();
    viewport()->update();
}

QString ActionsLogView::entry(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_entries.at(count() - 1 - row);
}

int ActionsLogView::rowHeight() const
{
    return fontMetrics().height();
}

int ActionsLogView::visibleRows() const
{
    return qMax(1, viewport()->height() / qMax(1, rowHeight()));
}

void ActionsLogView::updateScrollRange()
{
    verticalScrollBar()->setRange(0, qMax(0, count() - visibleRows()));
    verticalScrollBar()->setPageStep(visibleRows());
}

void ActionsLogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int first = verticalScrollBar()->value();
    const int height = rowHeight();
    const int last = qMin(count(), first + visibleRows() + 1);
    for (int row = first; row < last; ++row) {
        const QRect line(2, (row - first) * height, viewport()->width() - 4, height);
        const bool current = row == m_current;
        if (current)
            painter.fillRect(line, palette().color(QPalette::Highlight));
        painter.setPen(current ? palette().color(QPalette::HighlightedText) : QColor(Qt::black));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, entry(row));
    }
}

void ActionsLogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void ActionsLogView::mousePressEvent(QMouseEvent *event)
{
    const int row = verticalScrollBar()->value() + event->position().toPoint().y() / rowHeight();
    if (row < count())
        setCurrent(row);
}

void ActionsLogView::keyPressEvent(QKeyEvent *event)
{
    const int page = visibleRows();
    switch (event->key()) {
    case Qt::Key_Up:
        setCurrent(qMax(0, m_current - 1));
        break;
    case Qt::Key_Down:
        setCurrent(qMin(count() - 1, m_current + 1));
        break;
    case Qt::Key_PageUp:
        setCurrent(qMax(0, m_current - page));
        break;
    case Qt::Key_PageDown:
        setCurrent(qMin(count() - 1, m_current + page));
        break;
    case Qt::Key_Home:
        setCurrent(0);
        break;
    case Qt::Key_End:
        setCurrent(count() - 1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
}

void ActionsLogView::setCurrent(int row)
{
    if (count() == 0)
        return;
    m_current = row;
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + visibleRows())
        bar->setValue(row - visibleRows() + 1);
    viewport()->update();
}

} // namespace ui

namespace ui {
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

} // namespace ui
