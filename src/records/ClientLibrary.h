#pragma once

#include <initializer_list>
#include <type_traits>

class QSqlDatabase;

// What the store needs to call an engine's client library itself on the connection Qt's
// driver holds: the library the driver already loaded (never loaded here, so that every call
// speaks to the driver's own copy, and building needs none of its headers), its functions,
// and the driver's handle.
namespace records::client {

// The library named `soname` when it is loaded already; null otherwise.
void *loadedLibrary(const char *soname);

void *symbol(void *library, const char *name);

// Points `function` at the library's function `name`; null when it has none.
template <typename Function> void resolve(void *library, Function *&function, const char *name)
{
    function = reinterpret_cast<Function *>(symbol(library, name));
}

// The driver's handle of an open connection, when Qt names its type as one of `typeNames`
// ("sqlite3*", "PGconn*"); null otherwise.
void *driverHandle(const QSqlDatabase &db, std::initializer_list<const char *> typeNames);

} // namespace records::client
