#include "AtomicFile.h"

#include "BoundedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace text {

namespace {

// A save writes to ".<name>.saving-XXXXXX" beside the file, locked while the save runs.
QString temporaryPrefix(const QFileInfo &target)
{
    return QLatin1Char('.') + target.fileName() + QStringLiteral(".saving-");
}

// Saving through a link replaces the file it names, not the link.
QString resolveLinks(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

// Removes temporaries of earlier saves of `target` whose process has died: the lock a live
// save holds on its temporary goes with the process.
void removeStaleTemporaries(const QFileInfo &target)
{
    const QDir folder = target.absoluteDir();
    const QString prefix = temporaryPrefix(target);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info = {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(fd);
    }
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The finished file keeps the mode and group of the file it replaces; a new one gets the
// mode any new file would have.
void takeOverAttributes(int fd, const QByteArray &target)
{
    struct stat old = {};
    if (::stat(target.constData(), &old) != 0) {
        ::fchmod(fd, 0666 & ~currentUmask());
        return;
    }
    // Outside that group this fails, and the file keeps the group a new file gets.
    [[maybe_unused]] const int grouped = ::fchown(fd, uid_t(-1), old.st_gid);
    ::fchmod(fd, old.st_mode & 07777);
}

bool writeAll(int fd, const QByteArray &content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString lastError()
{
    return errno == 0 ? QStringLiteral("the disk is full or the file is too large")
                      : qt_error_string(errno);
}

void syncFolder(const QFileInfo &target)
{
    const int fd = ::open(QFile::encodeName(target.absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Another save sees a temporary as stale until it is locked, and may remove it in that
// moment; one found without a name once locked is made again.
int lockedTemporary(QByteArray &name)
{
    const QByteArray pattern = name;
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = pattern;
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        ::flock(fd, LOCK_EX); // where the file system has no locks, the check below still holds
        struct stat info
        {
        };
        if (::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EBUSY;
    return -1;
}

} // namespace

QString writeAtomically(const QString &path, const QByteArray &content)
{
    const QFileInfo target(resolveLinks(path));
    if (const FileCheck check = checkFile(target.absoluteFilePath());
        check.status == FileStatus::NotRegular)
        return check.reason;
    removeStaleTemporaries(target);
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    QByteArray temporary =
        QFile::encodeName(target.absoluteDir().filePath(temporaryPrefix(target) + "XXXXXX"));
    // mkostemp makes the file readable by its owner only; it is given the mode of the file it
    // replaces only once all bytes are on disk, just before the rename.
    const int fd = lockedTemporary(temporary);
    if (fd < 0)
        return qt_error_string(errno);
    errno = 0;
    bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    QString reason = written ? QString() : lastError();
    if (written) {
        takeOverAttributes(fd, finalName);
        written = ::rename(temporary.constData(), finalName.constData()) == 0;
        if (!written)
            reason = qt_error_string(errno);
    }
    if (!written)
        ::unlink(temporary.constData());
    ::close(fd);
    if (written)
        syncFolder(target);
    return reason;
}

namespace {

// For file systems without hard links: an exclusive create, then the bytes; a partial copy
// is removed again.
CreationResult copyIfAbsent(const QString &finished, const QString &path)
{
    QFile source(finished);
    QFile target(path);
    if (!source.open(QIODevice::ReadOnly))
        return {Creation::Failed, source.errorString()};
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QFileInfo::exists(path) ? CreationResult{Creation::Exists, {}}
                                       : CreationResult{Creation::Failed, target.errorString()};
    const QByteArray content = source.readAll();
    if (target.write(content) != content.size() || !target.flush() ||
        ::fsync(target.handle()) != 0) {
        const QString reason = target.errorString();
        target.remove();
        return {Creation::Failed, reason};
    }
    return {Creation::Created, {}};
}

} // namespace

CreationResult linkIfAbsent(const QString &finished, const QString &path)
{
    if (::link(QFile::encodeName(finished).constData(), QFile::encodeName(path).constData()) == 0)
        return {Creation::Created, {}};
    if (errno == EEXIST)
        return {Creation::Exists, {}};
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP)
        return copyIfAbsent(finished, path);
    return {Creation::Failed, qt_error_string(errno)};
}

CreationResult createIfAbsent(const QString &path, const QByteArray &content)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return {Creation::Failed, file.errorString()};
    // Temporary files are private; the finished one gets the mode a new file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (file.write(content) != content.size() || !file.flush())
        return {Creation::Failed, file.errorString()};
    if (::fchmod(file.handle(), 0666 & ~mask) != 0 || ::fsync(file.handle()) != 0)
        return {Creation::Failed, qt_error_string(errno)};
    return linkIfAbsent(file.fileName(), path); // the temporary name goes with `file`
}

} // namespace text
