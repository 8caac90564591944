#pragma once

#include <QString>

// The keys of a board's group in the board table GpibBoards.ini ([Board0], [Board1], ...),
// spelt once for the table, the factory and the drivers that read them.
namespace gpib::key {

// Every driver: which one, one call's bound in ms, the bus trace's file in the station folder.
inline constexpr QLatin1String Driver{"Driver"};
inline constexpr QLatin1String Timeout{"Timeout"};
inline constexpr QLatin1String Traffic{"Traffic"};
// simulated: the addresses that answer.
inline constexpr QLatin1String Listeners{"Listeners"};
// library: the file to load, linux-gpib or ni.
inline constexpr QLatin1String Library{"Library"};
inline constexpr QLatin1String Flavor{"Flavor"};
// prologix: host[:port] or a serial device, its speed; prologix and vxi11: connecting's bound.
inline constexpr QLatin1String Port{"Port"};
inline constexpr QLatin1String Baud{"Baud"};
inline constexpr QLatin1String ConnectTimeout{"ConnectTimeout"};
// vxi11: the gateway, its interface name, and (for tests) its portmapper's port.
inline constexpr QLatin1String Host{"Host"};
inline constexpr QLatin1String Interface{"Interface"};
inline constexpr QLatin1String PortmapperPort{"PortmapperPort"};

} // namespace gpib::key
