#pragma once

#include <QLoggingCategory>

// Reasons the stores learn (a library that cannot be opened or reached, a server's own text
// behind the plain words the user is shown), for standard error and the system log.
// QT_LOGGING_RULES="korvane.records=false" silences them.
Q_DECLARE_LOGGING_CATEGORY(lcRecords)
