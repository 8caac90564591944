/*
 * Builds messages for a user who cannot use the station folder. unwritableFolderAdvice asks the
 * system whether this process may write the folder and, only when it may not, looks up the
 * folder's group and the user's membership to pick one of three messages. databaseSideFilesAdvice
 * names each engine side file beside a database that exists but is not a regular file. Both return
 * an empty text when there is nothing to advise.
 */
#include "FolderAdvice.h"

#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station {
namespace {

QString userName()
{
    const passwd *user = ::getpwuid(::geteuid());
    // Without a password entry, the numeric user ID is shown instead.
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

// Listed as a member of the group in the system's database (which a new login reads).
bool listedInGroup(const group *entry, const QByteArray &user)
{
    // gr_mem ends with a null pointer; a null list is also handled.
    for (char **member = entry->gr_mem; member && *member; ++member) {
        if (user == *member)
            return true;
    }
    // A user whose primary group is this one is a member without being listed in gr_mem.
    const passwd *account = ::getpwnam(user.constData());
    return account && account->pw_gid == entry->gr_gid;
}

QString kindOf(const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    return QStringLiteral("not a regular file");
}

} // namespace

QString unwritableFolderAdvice(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info = {};
    // access answers with the groups this process got at login, so a membership added since still
    // fails here. A folder that cannot be examined gets no advice.
    if (::access(path.constData(), W_OK | X_OK) == 0 || ::stat(path.constData(), &info) != 0)
        return {};
    const group *entry = ::getgrgid(info.st_gid);
    const QString user = userName();
    // With no group entry or no group-write bit, joining a group would not help; the folder itself
    // must change.
    if (!entry || !(info.st_mode & S_IWGRP))
        return QStringLiteral("You (user %1) may not write the folder %2. Ask the administrator "
                              "to give it to the station's group and make it group-writable.")
            .arg(user, folder);
    const QString name = QString::fromLocal8Bit(entry->gr_name);
    // The user is listed in the group yet still refused, so this session's groups predate the
    // membership.
    if (listedInGroup(entry, QFile::encodeName(user)))
        return QStringLiteral("You (user %1) are in the group %2 that may write the folder %3, "
                              "but this session started before you were added: log out and "
                              "log in again (a new group takes effect only at a new login).")
            .arg(user, name, folder);
    return QStringLiteral("You (user %1) may not write the folder %2: it belongs to the group "
                          "%3. Ask the administrator to add you to it (adduser %1 %3), then "
                          "log out and log in again: a new group takes effect only at a new "
                          "login.")
        .arg(user, folder, name);
}

QString databaseSideFilesAdvice(const QString &databasePath)
{
    QString advice;
    for (const char *suffix : {"-shm", "-wal", "-journal"}) {
        const QString path = databasePath + QLatin1String(suffix);
        struct stat info = {};
        // lstat reports a link as a link, not as what it points to. A missing entry or a regular
        // file adds nothing.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
            continue;
        advice += QStringLiteral("\n%1 is %2, not a regular file: the database engine keeps "
                                 "its own data there. Remove it; the engine makes it again.")
                      .arg(path, kindOf(info));
    }
    return advice;
}

} // namespace station
