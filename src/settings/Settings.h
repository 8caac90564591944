#pragma once

#include "TextCodec.h"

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

// CommandsParams.ini as read: its values, and its lines as they were, so that a save writes
// every line whose value did not change back byte for byte.
struct SettingsFile
{
    StationSettings values;
    text::LineFile asRead;
};

Loaded<QString> readDatabasePath(const QString &folder);
Loaded<SettingsFile> readSettingsFile(const QString &folder);

// Replaces CommandsParams.ini atomically. Lines 1-7 whose text equals the text read keep
// their bytes; changed ones are written in the encoding of the file as read, and line 8 is
// always blank, digit, blank. Returns the reason on failure, with the old file left as it was.
QString saveSettings(const QString &folder, const StationSettings &values,
                     const text::LineFile &asRead);
// The same for a new file: UTF-8, no byte-order mark.
QString saveSettings(const QString &folder, const StationSettings &values);
QByteArray settingsFileContent(const StationSettings &values);
// Nothing, and the reason in `error`, when a changed value cannot be held by the encoding.
std::optional<QByteArray> settingsFileContent(const StationSettings &values,
                                              const text::LineFile &asRead, QString *error);

// A decimal number with optional blanks, sign, point and exponent; never the empty text.
bool isNumeric(const QString &text);
// Line 8: a number with blanks allowed, whole part rounded down; 0, 1 or 2 is valid.
std::optional<int> parseCardState(const QString &line);

} // namespace settings
