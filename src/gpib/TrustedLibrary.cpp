/*
 * Decides whether a driver library named in the board table may be loaded. trustedLibrary passes a
 * bare name on and makes a path absolute against a folder before handing it to trustedFile.
 * trustedFile follows every link with realpath and has checkChain test the resulting file and each
 * folder above it with untrusted. The climb stops at the first folder that also holds the
 * program's folder. A refusal comes back as text, which refusal wraps into advice for the
 * operator.
 */
#include "TrustedLibrary.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace gpib {
namespace {

bool trustedOwner(uid_t owner)
{
    // Only root (uid 0) or the effective user counts as an owner; any other owner is refused.
    return owner == 0 || owner == ::geteuid();
}

// Empty when `path` (no links left in it) may be trusted: its owner is root or this user,
// and no one else may write it (a sticky folder keeps others from replacing its entries).
QString untrusted(const QByteArray &path, bool isFolder)
{
    struct stat info = {};
    // lstat rather than stat: the path is already free of links, and any link met here is examined
    // itself, not followed.
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("%1 cannot be examined: %2")
            .arg(QFile::decodeName(path), qt_error_string(errno));
    if (!trustedOwner(info.st_uid))
        return QStringLiteral("%1 belongs to user id %2, not to root")
            .arg(QFile::decodeName(path))
            .arg(info.st_uid);
    // The sticky exemption holds for folders only; a group- or world-writable file is refused even
    // inside a sticky folder.
    const bool sticky = isFolder && (info.st_mode & S_ISVTX);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !sticky)
        return QStringLiteral("%1 may be written by others than its owner (mode %2)")
            .arg(QFile::decodeName(path))
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (!isFolder && !S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(QFile::decodeName(path));
    return {};
}

bool holds(const QByteArray &folder, const QByteArray &path)
{
    // The trailing '/' keeps "/opt/prog" from holding "/opt/prog2"; "/" holds every path.
    return path == folder || folder == "/" || path.startsWith(folder + '/');
}

// Up to, not including, the first folder that also holds `shared` (when given).
QString checkChain(const QByteArray &real, const QByteArray &shared)
{
    if (const QString file = untrusted(real, false); !file.isEmpty())
        return file;
    QByteArray folder = real;
    while (folder.size() > 1) {
        // Climbs one folder per pass: "/opt/x/a.so" checks "/opt/x", then "/opt", then "/" (the
        // max keeps the root's slash), and the loop ends at size 1.
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf('/'), 1));
        // With shared "/opt/prog" and real "/opt/prog/lib/a.so", "/opt/prog/lib" is checked, but
        // the climb stops at "/opt/prog" without checking it or anything above it.
        if (!shared.isEmpty() && holds(folder, shared))
            return {};
        if (const QString above = untrusted(folder, true); !above.isEmpty())
            return above;
    }
    return {};
}

QString refusal(const QString &named, const QString &why)
{
    return QStringLiteral(
               "The driver library \"%1\" is not loaded: %2. A library is loaded by a bare "
               "file name that the system finds in its own library folders, or by a path that "
               "the administrator controls: the file and every folder above it must belong to "
               "root and be writable by no one else (for instance /usr/lib/korvanetest/). Ask "
               "the administrator to install it there and name that path in Library=.")
        .arg(named, why);
}

} // namespace

LibraryChoice trustedFile(const QString &path, const QString &programFolder)
{
    char real[PATH_MAX];
    // A missing file, a broken link or a link loop fails here with the errno text.
    if (!::realpath(QFile::encodeName(path).constData(), real))
        return {{}, qt_error_string(errno)};
    char program[PATH_MAX];
    if (!programFolder.isEmpty() &&
        !::realpath(QFile::encodeName(programFolder).constData(), program))
        return {{}, qt_error_string(errno)};
    // Checked on the file the links lead to, which is the one that is loaded.
    const QByteArray shared = programFolder.isEmpty() ? QByteArray() : QByteArray(program);
    if (const QString why = checkChain(QByteArray(real), shared); !why.isEmpty())
        return {{}, why};
    return {QFile::decodeName(real), {}};
}

LibraryChoice trustedLibrary(const QString &named, const QString &folder)
{
    // No slash means a bare name for the system loader, which is handed on unchecked.
    if (!named.contains(QLatin1Char('/')))
        return {named, {}};
    // A relative path is made absolute from folder; no program folder is passed, so the whole
    // chain up to the root is checked.
    LibraryChoice choice = trustedFile(QDir(folder).absoluteFilePath(named));
    if (!choice.refusal.isEmpty())
        choice.refusal = refusal(named, choice.refusal);
    return choice;
}

} // namespace gpib
