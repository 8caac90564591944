#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>
#include <initializer_list>
#include <limits>

namespace ui {

inline constexpr int NoTypingLimit = std::numeric_limits<int>::max();

// Makes `box` a one-line box that holds program text of any length: text pasted or dropped
// into it is cut at its first CR or LF, as one-line boxes on the stations' old system did,
// and then to the room `typingLimit` leaves; text set by the program is never cut.
void holdOneLine(QLineEdit *box, int typingLimit = NoTypingLimit);

// Puts text the program holds into a one-line box: kept whole, even a line break in it, and
// never taken for the user's edit.
void setProgramText(QLineEdit *box, const QString &text);

// Calls `edited` with the box's text after every change that setProgramText did not make:
// typing, pasting, and text set from outside through the accessibility bus, which reaches
// the box through setText and so goes around the key and paste handling.
void onUserText(QLineEdit *box, const std::function<void(const QString &)> &edited);

// The text of a multi-line box as it is stored: the raw text, which keeps the no-break spaces
// and U+2028 that toPlainText() would change, with each paragraph break written CR LF.
QString storedText(const QPlainTextEdit *box);

// The first of `families` that is installed, else `fallback`.
QString installedFamily(std::initializer_list<const char *> families, const QString &fallback);

// Places and sizes are given in twips: 15 twips make one pixel at 96 dots per inch.
inline int px(int twips)
{
    return (twips + 7) / 15;
}
void placeTwips(QWidget *widget, int left, int top, int width, int height);

// A one-line box whose limit governs typing, pasting and dropping only: text the program
// puts in with setText is kept whole, never cut.
class LimitedLineEdit : public QLineEdit
{
public:
    explicit LimitedLineEdit(int typingLimit, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    int m_limit;
};

// A multi-line box with the same kind of limit. Line breaks count as the two characters
// CR LF they take when stored.
class LimitedPlainTextEdit : public QPlainTextEdit
{
public:
    explicit LimitedPlainTextEdit(int typingLimit, QWidget *parent = nullptr);

    // Text set by the program: not limited, and reported by no edit signal of the user. A
    // text with a very long word is wrapped anywhere, so that its layout stays fast.
    void setProgramText(const QString &text);
    std::function<void()> onUserEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    int room() const;
    void insertLimited(const QString &text);
    int m_limit;
    QTextOption::WrapMode m_wordWrap;
    bool m_programSetting = false;
};

// A check box whose third, greyed state only the program can set; a click toggles
// between checked and unchecked.
class TriStateCheckBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override;
};

// A label that reacts to a click but never takes the focus.
class ClickableLabel : public QLabel
{
public:
    // The text is set once the label is whole: setting it announces the label to readers,
    // and an announcement from QLabel's constructor would read it as a plain label.
    ClickableLabel(const QString &text, QWidget *parent) : QLabel(parent) { setText(text); }
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// Calls `handler` when the left mouse button is released over `widget`.
void onMouseClick(QWidget *widget, std::function<void()> handler);

} // namespace ui
