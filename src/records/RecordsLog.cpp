/*
 * Defines the lcRecords logging category the header declares, under the name korvane.records.
 */
#include "RecordsLog.h"

Q_LOGGING_CATEGORY(lcRecords, "korvane.records")
