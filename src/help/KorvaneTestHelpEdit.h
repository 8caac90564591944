#pragma once

#include "HelpText.h"
#include "app/Station.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ui {
class WindowKeys;
}

namespace help {

// The help editor: loads the whole help file at each activation (unless it holds unsaved
// edits) and writes it back on Save or Esc.
class KorvaneTestHelpEdit : public QWidget
{
public:
    explicit KorvaneTestHelpEdit(ui::Station station);
    ~KorvaneTestHelpEdit() override;

    void save();

private:
    void activate();
    void load(const QString &path);
    void tell(const QString &text);
    QString boxText() const;
    bool mayReplace(const QString &path);

    ui::Station m_station;
    QPlainTextEdit *TextDisplay = nullptr;
    QPushButton *cmdSave = nullptr;
    QLabel *lblCurrentFile = nullptr;
    ui::WindowKeys *m_keys = nullptr;
    Encoding m_encoding = Encoding::Utf8;
};

// "Help Edit " + path + " - Saved " + the time as hh:mm AM/PM, whatever the locale.
QString savedCaption(const QString &path, const QTime &time);

} // namespace help
