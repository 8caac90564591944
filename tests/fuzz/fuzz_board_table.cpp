// GpibBoards.ini as a load reads it: every board index gets a driver (a failing one for bad
// settings) and a positive time-out, whatever the file holds. Drivers are built, never called.
#include "FuzzSupport.h"

#include "gpib/BoardTable.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A new name per input: QSettings keeps files it has read and may not notice a rewrite
    // of the same size within the same clock tick.
    static int counter = 0;
    const QString folder = fuzz::scratchFolder() + QStringLiteral("/boards%1").arg(counter++);
    QDir().mkpath(folder);
    {
        const QByteArray bytes = fuzz::bytesOf(data, size);
        QFile file(QDir(folder).filePath(gpib::BoardTable::fileName()));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    gpib::BoardTable table(folder);
    table.reload();
    for (const int board : {0, 1, 2, 3, 9, 15, 255, -1}) {
        const gpib::BoardDriver driver = table.driverFor(board);
        FUZZ_CHECK(driver.driver != nullptr);
        FUZZ_CHECK(driver.timeout.count() > 0);
        FUZZ_CHECK(!driver.driver->name().isEmpty());
    }
    QDir(folder).removeRecursively();
    return 0;
}
