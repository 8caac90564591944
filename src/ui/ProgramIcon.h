#pragma once

#include <QIcon>
#include <QImage>

namespace ui {
// The icon of all three windows: a small instrument front panel with a GPIB connector.
QIcon programIcon();
// The icon's images at each size, which any thread may draw; the icon made from them,
// in the window's thread.
QList<QImage> programIconImages();
QIcon iconOf(const QList<QImage> &images);

// The same picture as a square image of the given size; the installed theme icons are made
// from it at build time, so the window and the desktop menu show one drawing.
QImage programIconImage(int size);
} // namespace ui
