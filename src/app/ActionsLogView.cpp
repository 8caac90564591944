/*
 * Shows a log whose newest entry is on top while keeping entries oldest first, so row numbers
 * count from the top and entry(row) reads storage index count()-1-row. Only rows from the scroll
 * bar's value down are painted. The selection, m_current, is a row number or -1 for none, and
 * clicks and keys move it through setCurrent, which scrolls it into view. Adding, clearing and
 * selecting each end by notifying the accessible interface while a reader is active.
 */
#include "ActionsLogView.h"

#include "ActionsLogAccessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace ui {

ActionsLogView::ActionsLogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    installAccessibleFactories();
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
    // Appending moves every row down by one: with 3 entries and row 1 current (storage 1), the new
    // count 4 makes row 2 read storage 4-1-2 = 1, the same entry.
    if (m_current >= 0)
        ++m_current; // the selected entry keeps its text
    updateScrollRange();
    viewport()->update();
    if (ActionsLogAccessible *reader = accessible())
        reader->entryAdded();
}

void ActionsLogView::clear()
{
    // The interface is fetched once, so the same one hears of the clear both before the entries go
    // and after.
    ActionsLogAccessible *reader = accessible();
    if (reader)
        reader->entriesAboutToBeCleared();
    m_entries.clear();
    m_current = -1;
    updateScrollRange();
    viewport()->update();
    if (reader)
        reader->entriesCleared();
}

ActionsLogAccessible *ActionsLogView::accessible() const
{
    // Returns null when no assistive technology is active, so callers skip their notifications;
    // the cast also gives null if the widget's interface is of another type.
    if (!QAccessible::isActive())
        return nullptr;
    return dynamic_cast<ActionsLogAccessible *>(
        QAccessible::queryAccessibleInterface(const_cast<ActionsLogView *>(this)));
}

QRect ActionsLogView::rowRect(int row) const
{
    const int shown = row - verticalScrollBar()->value();
    // A row gets a rectangle only if it exists and lies between the top row and the row just past
    // the last full one, which paintEvent still draws in part.
    if (row < 0 || row >= count() || shown < 0 || shown > visibleRows())
        return {};
    return QRect(0, shown * rowHeight(), viewport()->width(), rowHeight());
}

int ActionsLogView::rowAt(const QPoint &viewportPos) const
{
    if (!viewport()->rect().contains(viewportPos))
        return -1;
    // Example: scroll value 5, row height 16 and y 40 give row 5 + 40/16 = 7; qMax keeps a zero
    // height from dividing.
    const int row = verticalScrollBar()->value() + viewportPos.y() / qMax(1, rowHeight());
    return row < count() ? row : -1;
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
    // The scroll value is the top row: 10 entries with 4 visible rows give a range of 0..6, and
    // fewer entries than rows give 0..0.
    verticalScrollBar()->setRange(0, qMax(0, count() - visibleRows()));
    verticalScrollBar()->setPageStep(visibleRows());
}

void ActionsLogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int first = verticalScrollBar()->value();
    const int height = rowHeight();
    // One row beyond visibleRows is drawn to fill the partial row at the bottom.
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
    const int row = rowAt(event->position().toPoint());
    if (row >= 0)
        setCurrent(row);
}

void ActionsLogView::keyPressEvent(QKeyEvent *event)
{
    const int page = visibleRows();
    switch (event->key()) {
    case Qt::Key_Up:
        // With no selection (-1), Up and Down both land on row 0; on an empty log Down and End
        // pass -1, which setCurrent ignores.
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

void ActionsLogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // A reader coming into the log hears the entry the keys will move from. Qt announces
    // the log itself after this handler, so the entry is announced from the event loop.
    if (m_current < 0 || !accessible())
        return;
    // The lambda checks again, since the focus or the selection may have changed before the queued
    // call runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ActionsLogAccessible *reader = accessible();
            if (reader && hasFocus() && m_current >= 0)
                reader->currentChanged();
        },
        Qt::QueuedConnection);
}

void ActionsLogView::setCurrent(int row)
{
    if (count() == 0)
        return;
    m_current = row;
    QScrollBar *bar = verticalScrollBar();
    // Scrolls only when the row is out of view: top 3 with 4 rows visible and row 8 sets the top
    // to 8-4+1 = 5, showing rows 5 to 8.
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + visibleRows())
        bar->setValue(row - visibleRows() + 1);
    viewport()->update();
    if (ActionsLogAccessible *reader = accessible())
        reader->currentChanged();
}

} // namespace ui
