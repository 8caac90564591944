/*
 * Defines the korvane.gpib category that GPIB problems are logged under.
 */
#include "GpibLog.h"

Q_LOGGING_CATEGORY(lcGpib, "korvane.gpib")
