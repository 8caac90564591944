#pragma once

#include <QString>
#include <array>
#include <optional>

namespace settings {

// The eight values of CommandsParams.ini, as the main window's controls hold them.
struct StationSettings
{
    std::array<QString, 3> boardIndex;     // lines 1-3
    std::array<QString, 3> primaryAddress; // lines 4-6
    QString password;                      // line 7, plain text: the file format requires it
    int cardState = 0;                     // line 8: 0 unchecked, 1 checked, 2 greyed

    bool operator==(const StationSettings &) const = default;
};

template <typename T> struct Loaded
{
    std::optional<T> value;
    QString error; // for a technician: which file and what is wrong with it
};

Loaded<QString> readDatabasePath(const QString &folder);
Loaded<StationSettings> loadSettings(const QString &folder);

// Replaces CommandsParams.ini atomically. Returns the system's reason on failure, with the
// old file left as it was.
QString saveSettings(const QString &folder, const StationSettings &values);
QByteArray settingsFileContent(const StationSettings &values);

// A decimal number with optional blanks, sign, point and exponent; never the empty text.
bool isNumeric(const QString &text);
// Line 8: a number with blanks allowed, whole part rounded down; 0, 1 or 2 is valid.
std::optional<int> parseCardState(const QString &line);

} // namespace settings
