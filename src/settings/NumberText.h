#pragma once

#include <QStringView>

// Hand scanners for decimal numbers in outside text. Each looks at every character at most
// once, so a line of any length is checked in time linear in its length.
namespace text {

// Length of the blanks (space, tab, line feed, vertical tab, form feed, carriage return) at
// the start of `text`.
qsizetype blankLength(QStringView text);

// Length of the longest decimal number at the start of `text`: an optional sign, ASCII digits
// with an optional point (at least one digit), and an optional exponent letter, sign and digits.
// `exponentLetters` lists the accepted letters ("eE" or "eEdD"). 0 when no number starts there.
qsizetype numberLength(QStringView text, QStringView exponentLetters);

} // namespace text
