/*
 * Extends the list's handling of keys and mouse presses. A navigation key that finds nothing
 * selected, and still leaves nothing selected after the base handling, selects the current item.
 * Each mouse press records whether it changed the selection, which pressSelected() reports.
 */
#include "TestIdListView.h"

#include <QKeyEvent>

namespace ui {
namespace {

bool movesInList(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

} // namespace

void TestIdListView::keyPressEvent(QKeyEvent *event)
{
    // Taken before the base handler runs, so that only a key that found no selection triggers the
    // extra select.
    const bool hadSelection = selectionModel()->hasSelection();
    QListView::keyPressEvent(event);
    if (hadSelection || !movesInList(event->key()) || selectionModel()->hasSelection())
        return;
    const QModelIndex current = currentIndex();
    if (current.isValid())
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
}

void TestIdListView::mousePressEvent(QMouseEvent *event)
{
    m_pressSelected = false;
    const QItemSelection before = selectionModel()->selection();
    QListView::mousePressEvent(event);
    m_pressSelected = selectionModel()->selection() != before;
}

} // namespace ui
