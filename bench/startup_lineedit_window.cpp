// The start-up floor: a Qt Widgets program whose window holds one text box, to its first
// mapped window. It links Qt alone.
#include "MappedWindow.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    bench::ExitWhenMapped exit;
    QLineEdit box(QStringLiteral("text"));
    box.show();
    return QApplication::exec();
}
