#pragma once

#include <QString>

// What to tell a user whose program cannot use a file of the station folder, beyond the
// engine's own words: which group to join when the folder is closed to them, and which
// planted entry beside the database is in the way.
namespace station {

// Empty when this user may write `folder`. Otherwise: the folder's group, whether the user
// is in it, and that a group joined takes effect only at a new login.
QString unwritableFolderAdvice(const QString &folder);

// Entries beside a database file that its engine creates and opens itself ("-shm", "-wal",
// "-journal"): each one there that is a link or not a regular file, named, with what to do.
QString databaseSideFilesAdvice(const QString &databasePath);

} // namespace station
