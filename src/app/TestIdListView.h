#pragma once

#include <QListView>

namespace ui {

// The Test ID list. Keys work as in any list even before anything is selected: one that
// leaves the current item where it is (Home or Up on the first item, End or Down on the
// last) selects that item. A click on the selected item chooses it again, told apart from
// the press that selected it by the press itself, so a press whose release went elsewhere
// leaves nothing behind.
class TestIdListView : public QListView
{
public:
    using QListView::QListView;

    // True when the last mouse press changed the selection, which has then been handled.
    bool pressSelected() const { return m_pressSelected; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_pressSelected = false;
};

} // namespace ui
