#include "ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

namespace ui {

namespace {

// Drawn on a 32 by 32 grid; other sizes scale the grid.
void paintProgramIcon(QPainter &p)
{
    p.setPen(Qt::black);
    p.setBrush(QColor(0xC0, 0xC0, 0xC0));
    p.drawRect(1, 6, 29, 20); // instrument case
    p.setBrush(QColor(0x00, 0x80, 0x00));
    p.drawRect(4, 9, 13, 8); // display
    p.setPen(QColor(0x00, 0xFF, 0x00));
    p.drawLine(6, 14, 9, 11);
    p.drawLine(9, 11, 12, 15);
    p.drawLine(12, 15, 15, 12);
    p.setPen(Qt::black);
    p.setBrush(QColor(0x00, 0x00, 0x80));
    p.drawRect(4, 20, 13, 3); // GPIB connector
    p.setBrush(QColor(0xFF, 0x00, 0x00));
    p.drawEllipse(20, 10, 4, 4);
    p.setBrush(QColor(0xFF, 0xFF, 0x00));
    p.drawEllipse(25, 10, 4, 4);
    p.setBrush(Qt::white);
    p.drawEllipse(21, 17, 7, 7); // knob
}

} // namespace

QImage programIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (size != 32) {
        // Scaled lines keep their weight; at the grid's own size the pixels stay crisp.
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
    }
    paintProgramIcon(p);
    return image;
}

QList<QImage> programIconImages()
{
    QList<QImage> images;
    for (int size : {16, 32, 48, 64})
        images.append(programIconImage(size));
    return images;
}

QIcon iconOf(const QList<QImage> &images)
{
    QIcon icon;
    for (const QImage &image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

QIcon programIcon()
{
    return iconOf(programIconImages());
}

} // namespace ui
