#pragma once

#include "GpibBinding.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>
#include <cstdint>
#include <optional>

namespace gpib {

// What a load takes from the main window, read from its controls at the moment of the click.
struct LoadRequest
{
    std::array<bool, 3> selected{};
    std::array<QString, 3> boardText;
    std::array<QString, 3> addressText;
    int cardState = 0; // 0 unchecked, 1 checked, 2 greyed (counts as installed)
    QString testId;
    QString command0;
    QString command1;
};

// What a load needs of the window around it.
class LoadTestHost
{
public:
    virtual ~LoadTestHost() = default;
    virtual void showNoInterface() = 0;
    virtual void insertLogEntryAtTop(const QString &entry) = 0;
    virtual QString timeOfDay() = 0;
    // A box whose number does not fit 16 bits: boxName e.g. "txtBI2".
    virtual void showBadNumber(const QString &boxName, const QString &text) = 0;
    // Shows the report text and returns when the user has closed it.
    virtual void showGpibReport(const QString &text) = 0;
    // Why a board's driver cannot be used (a port permission, a library, a bad setting);
    // shown before the report of the call it made fail, once per load.
    virtual void showDriverProblem(const QString &text) = 0;
};

// The leading number of a text (blanks before it skipped); 0 when there is none.
double leadingNumber(const QString &text);
// Rounds half to even into a 16-bit integer; nothing when it does not fit.
std::optional<int16_t> toInt16(double value);
// One byte per character in Windows-1252, the code page the station's files are read in;
// a character without a byte there becomes '?'.
QByteArray busBytes(const QString &text);

// Time of day in the locale's own format with hours, minutes and seconds, no date or zone.
QString timeOfDayText(const QTime &time, const QLocale &locale);

QString headerLiteral(int interfaceIndex);
QString commandLogEntry(const QString &command);

void LoadTest(const LoadRequest &request, GpibBinding &binding, LoadTestHost &host);
void ReportGpibError(const QString &prompt, GpibBinding &binding, LoadTestHost &host);

} // namespace gpib
