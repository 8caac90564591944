#pragma once

#include <QString>
#include <cstdint>

namespace gpib {

// The three lines of the error report, each starting with CR LF; IberrText may be empty.
QString IbstaText(int16_t ibsta);
QString IberrText(int16_t ibsta, int16_t iberr);
QString IbcntText(int16_t ibcnt);

// The whole report: prompt, status line, error line and count line.
QString gpibReportText(const QString &prompt, int16_t ibsta, int16_t iberr, int16_t ibcnt);

} // namespace gpib
