/*
 * Presents the actions log to screen readers as a list and installs this and two other
 * accessibility factories. ActionsLogAccessible makes one LogEntryAccessible per stored entry on
 * demand, registers it with QAccessible and keeps its id in m_items, so asking for the same entry
 * twice gives the same object. The view shows the newest entry first, so a row is count - 1 -
 * stored. entryAdded, entriesAboutToBeCleared, entriesCleared and currentChanged turn the log's
 * changes into accessibility events. The clearing pair runs around the clearing itself, the first
 * while the entries still exist.
 */
#include "ActionsLogAccessible.h"

#include "ActionsLogView.h"
#include "ui/Controls.h"

#include <QPointer>
#include <QWindow>

namespace ui {
namespace {

// One entry of the log. It holds the entry's place in storage, oldest first, and works out
// its row from the current size, so it stays right while new entries arrive on top.
class LogEntryAccessible : public QAccessibleInterface
{
public:
    // stored is the index in storage, oldest first: 0 is the oldest entry held.
    LogEntryAccessible(ActionsLogView *view, qsizetype stored) : m_view(view), m_stored(stored) {}

    qsizetype stored() const { return m_stored; }
    // With count 5, stored 4 (the newest) is row 0 and stored 0 is row 4. The result is -1 once
    // the view is gone.
    int row() const { return m_view ? m_view->count() - 1 - int(m_stored) : -1; }

    // Turns false when the view is destroyed or the log no longer holds this index, as after a
    // clear.
    bool isValid() const override { return m_view && m_stored < m_view->count(); }
    // Entries are rows drawn by the view, with no QObject of their own.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }

    QString text(QAccessible::Text t) const override
    {
        // Only Name has text: the entry at the row worked out from the current count.
        return t == QAccessible::Name && isValid() ? m_view->entry(row()) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // An empty row rectangle gives an empty screen rectangle, and state() reports the same
        // case as offscreen.
        const QRect local = m_view->rowRect(row());
        return local.isEmpty()
                   ? QRect()
                   : QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        // Only the current row is selected and active; it is focused only while the view also has
        // focus.
        const bool current = row() == m_view->currentRow();
        s.selected = current;
        s.focused = current && m_view->hasFocus();
        s.active = current;
        s.invisible = !m_view->isVisible();
        s.offscreen = m_view->rowRect(row()).isEmpty();
        return s;
    }

private:
    // QPointer nulls itself when the view is destroyed, so an item that outlives it answers -1 or
    // null.
    QPointer<ActionsLogView> m_view;
    qsizetype m_stored;
};

} // namespace

ActionsLogAccessible::ActionsLogAccessible(ActionsLogView *view)
    : QAccessibleWidget(view, QAccessible::List)
{
}

ActionsLogAccessible::~ActionsLogAccessible()
{
    // Deletes every item still registered; ids removed by a clear are already gone from m_items.
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface *ActionsLogAccessible::factory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<ActionsLogView *>(object))
        return new ActionsLogAccessible(view);
    return nullptr;
}

ActionsLogView *ActionsLogAccessible::view() const
{
    return static_cast<ActionsLogView *>(widget());
}

// Reuses the interface registered for this stored index, or makes, registers and caches a new one.
QAccessibleInterface *ActionsLogAccessible::itemForStored(qsizetype stored) const
{
    const auto known = m_items.constFind(stored);
    if (known != m_items.constEnd())
        return QAccessible::accessibleInterface(*known);
    auto *item = new LogEntryAccessible(view(), stored);
    m_items.insert(stored, QAccessible::registerAccessibleInterface(item));
    return item;
}

QAccessibleInterface *ActionsLogAccessible::child(int index) const
{
    if (index < 0 || index >= view()->count())
        return nullptr;
    // Rows are newest first: index 0 is stored count - 1.
    return itemForStored(view()->count() - 1 - index);
}

int ActionsLogAccessible::childCount() const
{
    return view()->count();
}

int ActionsLogAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *item = dynamic_cast<const LogEntryAccessible *>(child);
    // Accepts only valid entry items whose parent interface is this list.
    return item && item->isValid() && item->parent() == this ? item->row() : -1;
}

QAccessibleInterface *ActionsLogAccessible::childAt(int x, int y) const
{
    // The screen point is mapped into the viewport. child() turns a position outside any row into
    // null.
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    return child(view()->rowAt(local));
}

QAccessibleInterface *ActionsLogAccessible::focusChild() const
{
    if (!view()->hasFocus())
        return nullptr;
    return child(view()->currentRow());
}

void ActionsLogAccessible::entryAdded()
{
    // A new entry always takes row 0, so child(0) registers its item and announces it.
    QAccessibleEvent created(child(0), QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
}

// Readers hear of each entry they knew while it can still tell its place.
void ActionsLogAccessible::entriesAboutToBeCleared()
{
    // m_items is emptied first, so neither the destructor nor itemForStored can reach the deleted
    // ids. The events go out before deletion, while each item can still report its row.
    const auto items = std::exchange(m_items, {});
    for (const QAccessible::Id id : items) {
        QAccessibleEvent gone(QAccessible::accessibleInterface(id), QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
        QAccessible::deleteAccessibleInterface(id);
    }
}

void ActionsLogAccessible::entriesCleared()
{
    // Tells readers the list's children changed as a whole after the clear.
    QAccessibleEvent reordered(view(), QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reordered);
}

void ActionsLogAccessible::currentChanged()
{
    // Null when there is no current row or the log is empty.
    QAccessibleInterface *item = child(view()->currentRow());
    if (!item)
        return;
    QAccessibleEvent selection(item, QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    if (view()->hasFocus()) {
        QAccessibleEvent focus(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

namespace {

// The program's windows are plain widgets, which readers would otherwise take for an
// unnamed filler inside some other window.
QAccessibleInterface *topLevelWindowFactory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    // Matches only a request under the class name QWidget for a widget that is a window. Every
    // other request falls through to the other factories.
    if (className != QLatin1String("QWidget") || !widget || !widget->isWindow())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

// A clickable label reads as the label it is, with the press action that readers and
// automation tools click with.
class ClickableLabelAccessible : public QAccessibleWidget
{
public:
    explicit ClickableLabelAccessible(ClickableLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        // A set accessible name wins; otherwise the label's visible text is read as its name.
        if (t == QAccessible::Name && label()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // Does nothing while the label is disabled or has no onClick.
        if (name == pressAction() && label()->isEnabled() && label()->onClick)
            label()->onClick();
    }

private:
    ClickableLabel *label() const { return static_cast<ClickableLabel *>(widget()); }
};

QAccessibleInterface *clickableLabelFactory(const QString &className, QObject *object)
{
    // Only requests under the QLabel class name are taken, and dynamic_cast keeps only labels that
    // are ClickableLabels.
    auto *label = dynamic_cast<ClickableLabel *>(object);
    if (className != QLatin1String("QLabel") || !label)
        return nullptr;
    return new ClickableLabelAccessible(label);
}

} // namespace

void installAccessibleFactories()
{
    // A function-local static is initialised once, so repeated calls install each factory only the
    // first time.
    static const bool installed = [] {
        QAccessible::installFactory(&ActionsLogAccessible::factory);
        QAccessible::installFactory(&topLevelWindowFactory);
        QAccessible::installFactory(&clickableLabelFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ui
