#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace ui {

// A box shows no icon or the exclamation mark, the only two the station's users know.
enum class MsgIcon { None, Exclamation };
// RetryDiscardCancel and YesNoCancel: Cancel is the default, so that Enter never drops
// typing or overwrites another's work.
enum class MsgButtons { Ok, OkCancel, YesNo, RetryDiscardCancel, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry, Discard };

struct MessageSpec
{
    QString text;
    QString title;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

// Every message box and input box of the program goes through here, so that a test can
// answer them without a modal loop.
class Prompter
{
public:
    virtual ~Prompter() = default;
    virtual MsgAnswer message(QWidget *parent, const MessageSpec &spec) = 0;
    // Cancel and an empty answer both give the empty text.
    virtual QString input(QWidget *parent, const QString &prompt, const QString &title) = 0;
};

// The real boxes: modal, with exactly the title, text, icon and buttons asked for.
class QtPrompter : public Prompter
{
public:
    MsgAnswer message(QWidget *parent, const MessageSpec &spec) override;
    QString input(QWidget *parent, const QString &prompt, const QString &title) override;
};

inline const QString ProgramTitle = QStringLiteral("KorvaneTest");

} // namespace ui
