#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>

namespace ui {

class ActionsLogAccessible;

// The Actions log: newest entry on top. Entries are kept oldest first and only the visible
// rows are painted, so adding at the top costs the same however long the log has grown.
class ActionsLogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ActionsLogView(QWidget *parent = nullptr);

    void insertAtTop(const QString &entry);
    void clear();
    int count() const { return static_cast<int>(m_entries.size()); }
    QString entry(int row) const; // row 0 is the top
    int currentRow() const { return m_current; }
    // Where a row is painted in the viewport; empty while it is scrolled out of sight.
    QRect rowRect(int row) const;
    int rowAt(const QPoint &viewportPos) const; // -1 below the last entry

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    int rowHeight() const;
    int visibleRows() const;
    void updateScrollRange();
    void setCurrent(int row);
    ActionsLogAccessible *accessible() const; // null while no reader listens

    QList<QString> m_entries; // oldest first
    int m_current = -1;
};

} // namespace ui
