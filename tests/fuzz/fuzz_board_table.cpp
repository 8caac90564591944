// GpibBoards.ini as a load reads it: every board index gets a driver (a failing one for bad
// settings) and a positive time-out, whatever the file holds. Drivers are built, never called.
#include "FuzzSupport.h"

#include "gpib/BoardTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One file, rewritten: QSettings may keep a file it has read when a rewrite has the same
    // size and time stamp, which leaves an earlier input's table (still a table to check).
    const QString folder = fuzz::scratchFolder();
    fuzz::writeScratchFile(gpib::BoardTable::fileName(), fuzz::bytesOf(data, size));
    gpib::BoardTable table(folder);
    table.reload();
    for (const int board : {0, 1, 2, 3, 9, 15, 255, -1}) {
        const gpib::BoardDriver driver = table.driverFor(board);
        FUZZ_CHECK(driver.driver != nullptr);
        FUZZ_CHECK(driver.timeout.count() > 0);
        FUZZ_CHECK(!driver.driver->name().isEmpty());
    }
    return 0;
}
