#pragma once

#include "DriverFactory.h"

// The LAN and serial drivers (prologix, vxi11) are the only code of the program that needs
// Qt Network and Qt Serial Port, whose libraries (Kerberos and libproxy come with Qt Network)
// cost every start of the program about 2 ms before its window can show. So they are built
// as a module, korvanetest-lan.so, installed in the program's own library folder
// (lib/korvanetest) and loaded when a board first names one of them. A program that links them (the
// tests) hands them to the factory instead.
namespace gpib {

enum class LanDriver { Prologix, Vxi11 };

struct LanDriverTable
{
    const char *build; // the program's build; a module of another build is not used
    std::unique_ptr<GpibDriver> (*prologix)(const BoardSettings &);
    std::unique_ptr<GpibDriver> (*vxi11)(const BoardSettings &);
};

// A driver of the module, or a FailingDriver (ENEB) saying why the module cannot be used.
std::unique_ptr<GpibDriver> makeLanDriver(LanDriver kind, const BoardSettings &settings);

// The module's place, fixed relative to the running program's own file: the installed
// layout's library folder (lib/korvanetest beside bin), which a build tree copies.
QString lanModulePath();

struct LanModule
{
    const LanDriverTable *table = nullptr;
    QString refusal; // why not, when there is no table
};
// The module at `path`, loaded once the file and every folder above it pass the rule for
// driver libraries (root's or this user's, writable by no one else); the folders that also
// hold `programFolder`, the program's own, are as trusted as the program. A library once loaded
// stays loaded, even when refused: its start-up code has run, and what it registered with
// Qt may point into it.
LanModule loadLanModule(const QString &path, const QString &programFolder = {});

// The drivers linked into this program, used from now on in place of the module.
void useLinkedLanDrivers(const LanDriverTable &table);

// Defined where the drivers are linked (korvane_lan): their table.
const LanDriverTable &linkedLanDrivers();

} // namespace gpib

// The one symbol the module exports: `const gpib::LanDriverTable *korvanetest_lan_drivers()`.
#define KORVANE_LAN_ENTRY "korvanetest_lan_drivers"
