/*
 * Turns a PostgreSQL error into a message for the user and logs the server's raw text with its
 * SQLSTATE. A trigger's RAISE EXCEPTION (P0001) is quoted. An error with no code counts as a lost
 * session. Any other code takes the message of the first table entry whose code it starts with; a
 * code no entry matches gets a general refusal that names it.
 */
#include "ServerErrors.h"

#include "RecordsLog.h"

#include <QSqlError>

namespace records {
namespace {

// One table entry: a code, or a prefix of one, and the message shown for it.
struct Meaning
{
    const char *code; // an SQLSTATE, or its class (two characters)
    const char *text;
};

// The first entry whose code the SQLSTATE starts with.
constexpr Meaning Meanings[] = {
    {"55P03", "Another session holds the test library or this test locked, and the lock was "
              "not given within the wait allowed (lock timeout). Nothing was changed; try "
              "again once the other station or program is done."},
    {"57014", "The server ended the statement: it ran longer than its time limit (statement "
              "timeout) or was cancelled. Nothing was changed."},
    {"57P0", "The server is shutting down or starting up, and ended the session. Nothing was "
             "changed; try again in a moment."},
    {"40", "The server stopped the change because another session changed the same rows at "
           "the same time (a serialization failure or deadlock). Nothing was changed; try "
           "again."},
    {"08", "The connection to the server was lost. Nothing was changed; try again."},
    {"42P01", "There is no table \"Commands\" in the database, or the station's account "
              "cannot see it."},
    {"42P07", "Table \"Commands\" or another part of a test library already exists in the "
              "database."},
    {"42703", "Table \"Commands\" lacks a column this program needs (CmdID, CommandDetail0, "
              "CommandDetail1, Instructions)."},
    {"42501", "The station's account is not allowed to do this on table \"Commands\" "
              "(permission denied); its owner can grant SELECT, INSERT, UPDATE and DELETE."},
    {"25006", "The database is read-only (a standby server, or read-only transactions); "
              "nothing can be stored there."},
    {"23", "The server refused the change: it breaks a rule (a constraint) of table "
           "\"Commands\". Nothing was changed."},
    {"22", "The server refused a value: a text holds a character the database cannot store "
           "(for instance a NUL character, or one outside the database's encoding)."},
    {"53", "The server has run out of resources (disk space, memory or connections). Nothing "
           "was changed."},
    {"25P02", "An earlier statement of the same change failed, so the server ignored the rest."},
};

// Prefers the server's own text and falls back to the driver's when the server gave none, so the
// log always has something to show.
QString rawText(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.driverText().trimmed() : text;
}

// The primary message of a raised exception: the first line, without the "ERROR:" tag.
QString raisedMessage(const QSqlError &error)
{
    // Only the first line is kept, so CONTEXT lines never reach the user. Example: "ERROR:  Bench
    // busy (P0001)\nCONTEXT: ..." becomes "Bench busy".
    QString text = rawText(error).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.startsWith(QLatin1String("ERROR:")))
        text = text.mid(6).trimmed();
    if (text.endsWith(QLatin1String("(P0001)")))
        text.chop(7);
    return text.trimmed();
}

} // namespace

QString serverErrorText(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    // Every error is logged in full before it is mapped, so each shown message has its raw cause
    // in the log.
    qCWarning(lcRecords).noquote()
        << QStringLiteral("the server said: ") + rawText(error) +
               (code.isEmpty() ? QString() : QStringLiteral(" (SQLSTATE %1)").arg(code));
    if (code == QLatin1String("P0001"))
        return QStringLiteral("The server refused it: %1").arg(raisedMessage(error));
    // The driver reported no SQLSTATE, so the server's answer never arrived.
    if (code.isEmpty())
        return QStringLiteral("The server did not complete the statement: the session with it "
                              "failed or was lost. Nothing was changed; try again.");
    // Order decides the match, because the first prefix wins. For example, "40P01" falls under
    // "40", and "57P0" covers every 57P0x code. A general class placed above a specific code would
    // hide that code's message.
    for (const Meaning &meaning : Meanings) {
        if (code.startsWith(QLatin1String(meaning.code)))
            return QString::fromUtf8(meaning.text);
    }
    // A code that no entry covers is still named, so a maintainer can look it up.
    return QStringLiteral("The server refused the statement (SQLSTATE %1). Nothing was "
                          "changed.")
        .arg(code);
}

} // namespace records
