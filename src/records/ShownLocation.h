#pragma once

#include <QString>

namespace records {

// A library's location as messages may show it: whatever in it could be a secret of a
// connection string is removed, whether or not it is a URI this program takes (a
// misspelt scheme, "postgresql//", "pgsql://", is shown the same way): the user-info before
// '@', every parameter whose name holds "pass" (percent-encoded or not), the fragment, and
// any password=... of a keyword/value connection string. A parameter that holds another
// URI is shown the same way. A plain file path is shown as it is.
QString shownLocation(const QString &location);

} // namespace records
