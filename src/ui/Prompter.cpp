#include "Prompter.h"

#include "Controls.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

namespace ui {
namespace {

// A message can quote outside text of any length (a path from a settings file); laying out
// megabytes would freeze the window, so a long one shows its beginning and its end.
QString readableText(const QString &text)
{
    constexpr qsizetype part = 1000;
    if (text.size() <= 2 * part + 100)
        return text;
    return text.left(part) +
           QStringLiteral(" \u2026 (%1 characters left out) \u2026 ").arg(text.size() - 2 * part) +
           text.right(part);
}

} // namespace

MsgAnswer QtPrompter::message(QWidget *parent, const MessageSpec &spec)
{
    QMessageBox box(parent);
    box.setWindowTitle(spec.title);
    // Messages quote paths, file lines and Test IDs that anyone with the station folder can
    // write: shown as rich text, "<img src=/dev/zero>" would freeze the program.
    box.setTextFormat(Qt::PlainText);
    box.setText(readableText(spec.text));
    box.setIcon(spec.icon == MsgIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
    switch (spec.buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case MsgButtons::RetryDiscardCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Discard | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MsgAnswer::Yes;
    case QMessageBox::No:
        return MsgAnswer::No;
    case QMessageBox::Cancel:
        return MsgAnswer::Cancel;
    case QMessageBox::Retry:
        return MsgAnswer::Retry;
    case QMessageBox::Discard:
        return MsgAnswer::Discard;
    default:
        return spec.buttons == MsgButtons::Ok      ? MsgAnswer::Ok
               : spec.buttons == MsgButtons::YesNo ? MsgAnswer::No
                                                   : MsgAnswer::Cancel;
    case QMessageBox::Ok:
        return MsgAnswer::Ok;
    }
}

QString QtPrompter::input(QWidget *parent, const QString &prompt, const QString &title)
{
    QInputDialog box(parent);
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    if (auto *label = box.findChild<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    box.setInputMode(QInputDialog::TextInput);
    if (auto *line = box.findChild<QLineEdit *>())
        holdOneLine(line);
    return box.exec() == QDialog::Accepted ? box.textValue() : QString();
}

} // namespace ui
