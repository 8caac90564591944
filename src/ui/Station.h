#pragma once

#include "Prompter.h"

#include <QTime>
#include <functional>

namespace gpib {
class GpibBinding;
class BoardTable;
} // namespace gpib

namespace ui {

// What the windows are given from outside: the station folder, the way to ask the user,
// the clock and the bus. Tests hand in a temporary folder, scripted answers and a fixed clock.
struct Station
{
    QString folder;
    Prompter *prompter = nullptr;
    std::function<QTime()> clock = [] { return QTime::currentTime(); };
    gpib::GpibBinding *binding = nullptr;
    gpib::BoardTable *boards = nullptr; // re-read before each load when set
};

} // namespace ui
