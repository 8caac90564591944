#pragma once

#include <QIcon>

namespace ui {
// The icon of all three windows: a small instrument front panel with a GPIB connector.
QIcon programIcon();
} // namespace ui
