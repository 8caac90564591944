#pragma once

#include <QLoggingCategory>

// Reasons the drivers learn (a library that does not load, a port that may not be opened,
// an adapter that does not answer), for standard error and the system log beside the
// message the operator sees. QT_LOGGING_RULES="korvane.gpib=false" silences them.
Q_DECLARE_LOGGING_CATEGORY(lcGpib)
