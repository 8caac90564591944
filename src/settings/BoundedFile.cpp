#include "BoundedFile.h"

#include "FolderFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace text {

QString fileKindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

namespace {

FileCheck systemError(int error)
{
    return {error == ENOENT ? FileStatus::Missing : FileStatus::Unreadable, qt_error_string(error)};
}

FileCheck notRegular(mode_t mode)
{
    return {FileStatus::NotRegular,
            QStringLiteral("it is %1, not a regular file").arg(fileKindName(mode))};
}

QString tooLarge(qint64 limit)
{
    return QStringLiteral("it is larger than %1 bytes, the most this program reads from it")
        .arg(limit);
}

// Reads up to `limit` + 1 bytes, so that a file grown past the limit is noticed.
BoundedRead readOpened(int fd, qint64 limit)
{
    QByteArray bytes(qsizetype(std::min<qint64>(limit + 1, 1 << 20)), Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size() && used <= limit)
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, qint64(used) * 2)));
        if (used > limit)
            return {FileStatus::TooLarge, {}, tooLarge(limit)};
        const ssize_t got = ::read(fd, bytes.data() + used, size_t(bytes.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {FileStatus::Unreadable, {}, qt_error_string(errno)};
        if (got == 0)
            break;
        used += got;
    }
    bytes.truncate(used);
    return {FileStatus::Ok, bytes, {}};
}

// The refusal of a link at `path`, naming where it points; empty when it is no link.
QString linkAt(const QString &path)
{
    const QFileInfo info(path);
    struct stat entry = {};
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    if (::lstat(name.constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return {};
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QString reason = station::linkRefusal(folder, QFile::encodeName(info.fileName()));
    if (folder >= 0)
        ::close(folder);
    return reason;
}

} // namespace

FileCheck checkFile(const QString &path, bool allowCharacterDevice, bool nonEmpty)
{
    // The system ends a name at its first NUL: "/tmp/a<NUL>b.db" would be "/tmp/a", another
    // file. No file has such a name.
    if (path.contains(QChar(0)))
        return systemError(ENOENT);
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return systemError(errno);
    const bool allowed = S_ISREG(info.st_mode) || (allowCharacterDevice && S_ISCHR(info.st_mode));
    if (!allowed)
        return notRegular(info.st_mode);
    if (nonEmpty && S_ISREG(info.st_mode) && info.st_size == 0)
        return {FileStatus::Unreadable, QStringLiteral("it is empty (0 bytes)")};
    return {FileStatus::Ok, {}};
}

BoundedRead readBounded(const QString &path, qint64 limit)
{
    // A link in the station folder could make this user read (and a later save copy into
    // the folder) a file of theirs outside it: the file itself is read, never a link.
    if (const QString link = linkAt(path); !link.isEmpty())
        return {FileStatus::NotRegular, {}, link};
    // The look before the open keeps a device from ever being opened; the look after it
    // catches a swap in between.
    if (const FileCheck before = checkFile(path); before.status != FileStatus::Ok)
        return {before.status, {}, before.reason};
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {errno == ELOOP ? FileStatus::NotRegular : systemError(errno).status,
                {},
                errno == ELOOP ? linkAt(path) : qt_error_string(errno)};
    struct stat info = {};
    BoundedRead result;
    if (::fstat(fd, &info) != 0)
        result = {FileStatus::Unreadable, {}, qt_error_string(errno)};
    else if (!S_ISREG(info.st_mode))
        result = {FileStatus::NotRegular, {}, notRegular(info.st_mode).reason};
    else if (info.st_size > limit)
        result = {FileStatus::TooLarge, {}, tooLarge(limit)};
    else
        result = readOpened(fd, limit);
    ::close(fd);
    return result;
}

} // namespace text
