// A test links the LAN and serial drivers and hands them to the factory, where the program
// loads its module.
#include "gpib/LanDrivers.h"

namespace {

const bool linked = [] {
    gpib::useLinkedLanDrivers(gpib::linkedLanDrivers());
    return true;
}();

} // namespace
