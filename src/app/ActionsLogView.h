#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>

namespace ui {

// The Actions log: newest entry on top. Entries are kept oldest first and only the visible
// rows are painted, so adding at the top costs the same however long the log has grown.
class ActionsLogView : public QAbstractScrollArea
{
public:
    explicit ActionsLogView(QWidget *parent = nullptr);

    void insertAtTop(const QString &entry);
    void clear();
    int count() const { return static_cast<int>(m_entries.size()); }
    QString entry(int row) const; // row 0 is the top
    int currentRow() const { return m_current; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int rowHeight() const;
    int visibleRows() const;
    void updateScrollRange();
    void setCurrent(int row);

    QList<QString> m_entries; // oldest first
    int m_current = -1;
};

} // namespace ui
