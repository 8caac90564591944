#include "KorvaneTestHelpEdit.h"

#include "KorvaneHelp.h"
#include "app/ActivationTracker.h"
#include "app/Controls.h"
#include "app/ProgramIcon.h"
#include "app/WindowInput.h"
#include "settings/StationFiles.h"

#include <QFileInfo>

namespace help {

QString savedCaption(const QString &path, const QTime &time)
{
    return QStringLiteral("Help Edit ") + path + QStringLiteral(" - Saved ") +
           QLocale::c().toString(time, QStringLiteral("hh:mm AP"));
}

KorvaneTestHelpEdit::KorvaneTestHelpEdit(ui::Station station) : m_station(std::move(station))
{
    setObjectName(QStringLiteral("KorvaneTestHelpEdit"));
    setWindowTitle(tr("Help Edit"));
    setWindowIcon(ui::programIcon());
    resize(ui::px(10620), ui::px(5160));

    TextDisplay = new QPlainTextEdit(this);
    TextDisplay->setObjectName(QStringLiteral("TextDisplay"));
    TextDisplay->setAccessibleName(tr("Help text"));
    TextDisplay->setFont(helpFont());
    TextDisplay->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextDisplay->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui::placeTwips(TextDisplay, 240, 240, 10215, 4335);
    cmdSave = new QPushButton(tr("Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    ui::placeTwips(cmdSave, 240, 4680, 1455, 375);
    lblCurrentFile = new QLabel(this);
    lblCurrentFile->setObjectName(QStringLiteral("lblCurrentFile"));
    ui::placeTwips(lblCurrentFile, 1920, 4800, 255, 135);
    lblCurrentFile->hide();

    m_keys = new ui::WindowKeys(this);
    m_keys->setCancelButton(cmdSave); // Esc anywhere in the window saves
    connect(cmdSave, &QPushButton::clicked, this, &KorvaneTestHelpEdit::save);
    ui::ActivationTracker::instance().add(this, [this] { activate(); });
}

KorvaneTestHelpEdit::~KorvaneTestHelpEdit()
{
    ui::ActivationTracker::instance().remove(this);
}

void KorvaneTestHelpEdit::tell(const QString &text)
{
    m_station.prompter->message(this,
                                {text, ui::ProgramTitle, ui::MsgIcon::None, ui::MsgButtons::Ok});
}

void KorvaneTestHelpEdit::activate()
{
    const QString path = station::path(m_station.folder, station::helpFile);
    lblCurrentFile->setText(path);
    setWindowTitle(QStringLiteral("Help Edit  ") + path);
    // Edits not saved yet are kept rather than replaced by the file.
    if (TextDisplay->document()->isModified())
        return;
    load(path);
}

void KorvaneTestHelpEdit::load(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && info.size() > EditorSizeLimit) {
        m_loaded = Loaded::Refused;
        tell(tr("The file is too large to open."));
        return;
    }
    const auto file = readHelpFile(path);
    if (!file)
        return; // nothing to show; Save can still create the file
    m_encoding = file->encoding;
    TextDisplay->setPlainText(file->lines.join(QLatin1Char('\n')));
    TextDisplay->document()->setModified(false);
    m_loaded = Loaded::File;
}

void KorvaneTestHelpEdit::save()
{
    const QString path = lblCurrentFile->text();
    if (m_loaded == Loaded::Refused) {
        tell(tr("%1 is larger than %2 bytes and was not loaded, so saving would replace it with "
                "the text shown here. Nothing was saved.")
                 .arg(path)
                 .arg(EditorSizeLimit));
        return;
    }
    QString text = TextDisplay->toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QString error = writeHelpFile(path, text, m_encoding);
    if (!error.isEmpty()) {
        tell(tr("The help file %1 could not be saved: %2\nIt keeps its former content.")
                 .arg(path, error));
        return;
    }
    TextDisplay->document()->setModified(false);
    setWindowTitle(savedCaption(path, m_station.clock()));
}

} // namespace help
