#pragma once

#include "ui/Station.h"

#include <QListWidget>
#include <QPushButton>
#include <memory>

namespace help {

class KorvaneTestHelpEdit;

// The help viewer: the help file read-only, one line per row, read again at every activation.
class KorvaneHelp : public QWidget
{
    Q_OBJECT

public:
    explicit KorvaneHelp(ui::Station station);
    ~KorvaneHelp() override;

    void showAndRaise();
    void closeAll();
    KorvaneTestHelpEdit *editor() const { return m_editor.get(); }

private:
    void activate();
    void showEditor();

    ui::Station m_station;
    QListWidget *lstHelp = nullptr;
    QPushButton *cmdEditHelp = nullptr;
    std::unique_ptr<KorvaneTestHelpEdit> m_editor;
};

// A fixed-pitch font standing in for Courier 9.75 pt.
QFont helpFont();
// Shows a window, brings it to the front and makes it the active window.
void bringToFront(QWidget *window);

} // namespace help
