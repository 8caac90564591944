#include "LanDrivers.h"

#include "PrologixDriver.h"
#include "Vxi11Driver.h"

namespace gpib {

const LanDriverTable &linkedLanDrivers()
{
    static const LanDriverTable table{KORVANE_VERSION, makePrologixDriver, makeVxi11Driver};
    return table;
}

} // namespace gpib
