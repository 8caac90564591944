#pragma once

#include "TestStore.h"

#include <memory>

namespace records {

// The store for a database path as line 1 of CommandsPos.ini gives it: a postgresql:// or
// postgres:// URI names a server, anything else an SQLite file.
std::unique_ptr<TestStore> makeTestStore(const QString &path);

// Loads the Qt SQL driver that the path's engine needs, with its client library, so that
// opening a store on the path later finds them loaded. Any thread may call it.
void loadDriverFor(const QString &path);

// Creates table Commands with its index: on a server, in its existing database; else as a
// new SQLite file, which must not exist yet.
bool createLibrary(const QString &path, QString *error);

} // namespace records
