#pragma once

#include "HelpText.h"
#include "ui/Station.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ui {
class WindowKeys;
}

namespace help {

// The help editor: loads the whole help file at each activation (unless it holds unsaved
// edits, which are kept) and writes it back on Save or Esc; when another operator saved the
// file since it was loaded, Save asks first and can show the other version.
class KorvaneTestHelpEdit : public QWidget
{
    Q_OBJECT

public:
    explicit KorvaneTestHelpEdit(ui::Station station);
    ~KorvaneTestHelpEdit() override;

    void save();

private:
    void activate();
    void load(const QString &path);
    void tell(const QString &text);
    QString boxText() const;
    bool mayReplace(const QString &path, const EditorRead &now);
    bool changedSinceLoad(const EditorRead &now) const;
    bool confirmOverwrite(const QString &path, const EditorRead &now);
    void showOtherVersion(const EditorRead &now);
    void remember(const EditorRead &read);

    ui::Station m_station;
    QPlainTextEdit *TextDisplay = nullptr;
    QPushButton *cmdSave = nullptr;
    QLabel *lblCurrentFile = nullptr;
    ui::WindowKeys *m_keys = nullptr;
    Encoding m_encoding = Encoding::Utf8;
    // The file as the box's text was loaded from it (or found missing): another operator may
    // save in between, and a save must not run over that unseen.
    EditorRead::Status m_loadedStatus = EditorRead::Status::Missing;
    QStringList m_loadedLines;
};

// "Help Edit " + path + " - Saved " + the time as hh:mm AM/PM, whatever the locale.
QString savedCaption(const QString &path, const QTime &time);

} // namespace help
