#pragma once

#include <QAccessibleWidget>
#include <QHash>

namespace ui {

class ActionsLogView;

// The Actions log as assistive technology sees it: a list whose items are the entries, top
// first. Item interfaces are made only when a reader asks for one, so a log of a whole
// shift costs nothing until someone reads it; an item is keyed by its entry's place in
// storage, which a new entry at the top does not move.
class ActionsLogAccessible : public QAccessibleWidget
{
public:
    explicit ActionsLogAccessible(ActionsLogView *view);
    ~ActionsLogAccessible() override;

    static QAccessibleInterface *factory(const QString &className, QObject *object);

    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // Called by the view after it changed, so that readers hear of it.
    void entryAdded();
    void entriesAboutToBeCleared();
    void entriesCleared();
    void currentChanged();

private:
    ActionsLogView *view() const;
    QAccessibleInterface *itemForStored(qsizetype stored) const;

    mutable QHash<qsizetype, QAccessible::Id> m_items; // stored index -> registered item
};

// Installs, once, the interfaces above and a window role for the program's plain top-level
// widgets.
void installAccessibleFactories();

} // namespace ui
