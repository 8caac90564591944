// What another build of the program left at the LAN driver module's place: its entry answers
// with that build's fingerprint.
#include "gpib/LanDrivers.h"

extern "C" Q_DECL_EXPORT const gpib::LanDriverTable *korvanetest_lan_drivers()
{
    static const gpib::LanDriverTable table{"another build", nullptr, nullptr};
    return &table;
}
