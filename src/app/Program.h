#pragma once

#include "ui/Prompter.h"

#include <QString>

namespace ui {

// Runs the program on a station folder until its last window closes or a fatal error ends
// it; returns the exit status (1 after a fatal error). Needs a QApplication.
int runKorvaneTest(const QString &folder, Prompter &prompter);

} // namespace ui
