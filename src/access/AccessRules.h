#pragma once

#include <QString>

namespace modes {

enum class AccessMode { Operator, Programmer };

QString modeCaption(AccessMode mode);

// The password that keeps a station in the mode it has whenever the main window is
// activated again, instead of returning it to Operator mode.
inline const QString StayInModePassword = QStringLiteral("863");

// Start-up access rule: true when the window must enter Operator mode.
bool mustEnterOperatorMode(const QString &storedPassword);

// What the confirm button does; it decides by the entry box alone.
enum class ConfirmAction {
    Login,          // entry equals the stored password
    RejectLogin,    // entry is wrong: hide it and empty it, no message
    FinishChange,   // entry empty, stored password not empty: save it
    KeepChangeOpen, // entry and stored password both empty: nothing is saved
};
ConfirmAction confirmAction(const QString &entry, const QString &stored);

// Whole texts compared exactly: case, blanks and length count.
inline bool passwordMatches(const QString &entry, const QString &stored)
{
    return entry == stored;
}

} // namespace modes
