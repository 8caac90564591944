// The entry of korvanetest-lan.so: the drivers it carries, for the program's loader.
#include "LanDrivers.h"

extern "C" Q_DECL_EXPORT const gpib::LanDriverTable *korvanetest_lan_drivers()
{
    return &gpib::linkedLanDrivers();
}
