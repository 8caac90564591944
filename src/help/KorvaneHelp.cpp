#include "KorvaneHelp.h"

#include "HelpText.h"
#include "KorvaneTestHelpEdit.h"
#include "settings/StationFiles.h"
#include "ui/ActivationTracker.h"
#include "ui/Controls.h"
#include "ui/ProgramIcon.h"
#include "ui/WindowInput.h"

#include <QFontDatabase>

namespace help {

QFont helpFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamily(ui::installedFamily(
        {"Courier", "Courier New", "Liberation Mono", "DejaVu Sans Mono"}, font.family()));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(9.75);
    return font;
}

void bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

KorvaneHelp::KorvaneHelp(ui::Station station) : m_station(std::move(station))
{
    setObjectName(QStringLiteral("KorvaneHelp"));
    setWindowTitle(tr("Korvane Help"));
    setWindowIcon(ui::programIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(ui::px(9870), ui::px(5610));

    lstHelp = new QListWidget(this);
    lstHelp->setObjectName(QStringLiteral("lstHelp"));
    lstHelp->setAccessibleName(tr("Help text"));
    lstHelp->setFont(helpFont());
    lstHelp->setUniformItemSizes(true);
    ui::placeTwips(lstHelp, 240, 480, 9375, 4545);
    cmdEditHelp = new QPushButton(tr("Edit Help"), this);
    cmdEditHelp->setObjectName(QStringLiteral("cmdEditHelp"));
    ui::placeTwips(cmdEditHelp, 240, 5160, 975, 375);
    connect(cmdEditHelp, &QPushButton::clicked, this, &KorvaneHelp::showEditor);
    // Enter on the focused button clicks it, as in the other windows; there is no default button.
    new ui::WindowKeys(this);

    ui::ActivationTracker::instance().add(this, [this] { activate(); });
}

KorvaneHelp::~KorvaneHelp()
{
    ui::ActivationTracker::instance().remove(this);
}

void KorvaneHelp::showAndRaise()
{
    bringToFront(this);
}

void KorvaneHelp::closeAll()
{
    if (m_editor)
        m_editor->close();
    close();
}

void KorvaneHelp::activate()
{
    lstHelp->clear();
    // A missing file shows as an empty list; one that cannot be shown says why in the list.
    ViewerRead read = readForViewer(station::path(m_station.folder, station::helpFile));
    // Laying out a row of a megabyte freezes the window for seconds; a row longer than any
    // screen shows its beginning.
    constexpr qsizetype rowLimit = 5000;
    for (QString &row : read.lines) {
        if (row.size() > rowLimit)
            row = row.left(rowLimit) + QChar(0x2026);
    }
    lstHelp->addItems(read.lines);
    if (!read.notice.isEmpty())
        lstHelp->addItem(read.notice);
}

void KorvaneHelp::showEditor()
{
    if (!m_editor)
        m_editor = std::make_unique<KorvaneTestHelpEdit>(m_station);
    bringToFront(m_editor.get());
}

} // namespace help
