/*
 * Gives each mode's caption, decides whether start-up enters Operator mode, and maps confirm
 * entries to actions.
 */
#include "AccessRules.h"

namespace modes {

QString modeCaption(AccessMode mode)
{
    return mode == AccessMode::Operator ? QStringLiteral("Operator") : QStringLiteral("Programmer");
}

bool mustEnterOperatorMode(const QString &storedPassword)
{
    return storedPassword != StayInModePassword;
}

ConfirmAction confirmAction(const QString &entry, const QString &stored)
{
    if (!entry.isEmpty())
        return passwordMatches(entry, stored) ? ConfirmAction::Login : ConfirmAction::RejectLogin;
    // An empty entry never logs in, even when the stored password is empty too.
    return stored.isEmpty() ? ConfirmAction::KeepChangeOpen : ConfirmAction::FinishChange;
}

} // namespace modes
