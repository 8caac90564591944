/*
 * Gives this build's linked prologix and vxi11 makers as one table, stamped with the build.
 */
#include "LanDrivers.h"

#include "PrologixDriver.h"
#include "Vxi11Driver.h"
#include "gpib/LanBuild.h"

namespace gpib {

const LanDriverTable &linkedLanDrivers()
{
    static const LanDriverTable table{KORVANE_LAN_BUILD, makePrologixDriver, makeVxi11Driver};
    return table;
}

} // namespace gpib
