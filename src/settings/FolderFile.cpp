#include "FolderFile.h"
#include "BoundedFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station {
namespace {

// A save's temporary that no operator can open (one an earlier version made private) is
// taken for a dead save's once it is this old: a save takes well under a second.
constexpr time_t UnopenableTemporaryAge = 600;

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct Folder
{
    int fd = -1;
    struct stat info = {};
    QString error;
};

Folder openFolder(const QString &folder)
{
    Folder result;
    result.fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (result.fd < 0 || ::fstat(result.fd, &result.info) != 0)
        result.error = QStringLiteral("the folder %1 cannot be opened: %2")
                           .arg(folder, qt_error_string(errno));
    return result;
}

QString badName(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return QStringLiteral("\"%1\" is not a file name inside the station folder").arg(name);
    return {};
}

QString notRegular(mode_t mode)
{
    return QStringLiteral("it is %1, not a regular file").arg(text::fileKindName(mode));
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

QString writeError()
{
    return errno == 0 ? QStringLiteral("the disk is full or the file is too large")
                      : qt_error_string(errno);
}

// Where the folder is not setgid a new file takes the user's own group; it is given the
// folder's group when the user is in it (otherwise this fails and changes nothing).
void takeFolderGroup(int fd, const struct stat &folder)
{
    if (!(folder.st_mode & S_ISGID)) [[maybe_unused]]
        const int grouped = ::fchown(fd, uid_t(-1), folder.st_gid);
}

} // namespace

mode_t fileModeFor(mode_t folderMode)
{
    mode_t mode = 0;
    for (const int shift : {6, 3, 0}) {
        mode |= folderMode & (S_IROTH << shift);
        mode |= folderMode & (S_IWOTH << shift);
    }
    return mode;
}

QString linkRefusal(int folderFd, const QByteArray &name)
{
    char target[4096];
    const ssize_t length = ::readlinkat(folderFd, name.constData(), target, sizeof target - 1);
    const QString to = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
    struct stat info = {};
    const bool known = ::fstatat(folderFd, name.constData(), &info, 0) == 0;
    return QStringLiteral("it is a symbolic link to \"%1\"%2; the program never reads or writes "
                          "through a link in the station folder: remove the link")
        .arg(to, known && !S_ISREG(info.st_mode)
                     ? QStringLiteral(" (%1)").arg(text::fileKindName(info.st_mode))
                     : QString());
}

namespace {

QString refusalOf(int folderFd, const QByteArray &name, int error)
{
    struct stat info = {};
    if (error == ELOOP && ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
        return linkRefusal(folderFd, name);
    if (error == ENXIO) // O_NONBLOCK on a FIFO nobody reads
        return notRegular(S_IFIFO);
    return qt_error_string(error);
}

// The folder's rules for a file this user owns; another user's file keeps its own.
QString checkOpened(int fd, const struct stat &folder)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return qt_error_string(errno);
    if (!S_ISREG(info.st_mode))
        return notRegular(info.st_mode);
    // Root (the package's set-up) brings any file to the rules; a user only their own.
    const bool mine = info.st_uid == ::geteuid() || ::geteuid() == 0;
    if (mine && (info.st_mode & 07777) != fileModeFor(folder.st_mode))
        ::fchmod(fd, fileModeFor(folder.st_mode));
    return {};
}

int openExisting(int folderFd, const QByteArray &name, int flags)
{
    int fd = ::openat(folderFd, name.constData(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    return ::openat(folderFd, name.constData(), flags);
}

} // namespace

OpenedFile openForWriting(const QString &folder, const QString &name, OpenFor how)
{
    if (const QString bad = badName(name); !bad.isEmpty())
        return {-1, bad};
    const Folder dir = openFolder(folder);
    const Fd dirFd(dir.fd);
    if (!dir.error.isEmpty())
        return {-1, dir.error};
    const QByteArray entry = QFile::encodeName(name);
    const int flags =
        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (how == OpenFor::Append ? O_APPEND : 0);
    Fd fd(openExisting(dir.fd, entry, flags));
    if (fd.get() < 0)
        return {-1, refusalOf(dir.fd, entry, errno)};
    takeFolderGroup(fd.get(), dir.info);
    if (const QString error = checkOpened(fd.get(), dir.info); !error.isEmpty())
        return {-1, error};
    if (how == OpenFor::Replace && ::ftruncate(fd.get(), 0) != 0)
        return {-1, qt_error_string(errno)};
    return {fd.release(), {}};
}

QString writeInFolder(const QString &folder, const QString &name, const QByteArray &content,
                      OpenFor how)
{
    OpenedFile file = openForWriting(folder, name, how);
    if (file.fd < 0)
        return file.error;
    const Fd fd(file.fd);
    return writeWhole(fd.get(), content);
}

QString writeWhole(int fd, const QByteArray &content)
{
    errno = 0;
    return writeAll(fd, content) ? QString() : writeError();
}

namespace {

QByteArray temporaryPrefix(const QByteArray &name)
{
    return '.' + name + ".saving-";
}

// A live save holds the lock on its temporary for as long as its process lives.
void removeIfStale(int folderFd, const char *entry)
{
    const Fd fd(::openat(folderFd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (fd.get() >= 0) {
        if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, entry, 0);
        return;
    }
    if (errno == EACCES && ::fstatat(folderFd, entry, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && std::time(nullptr) - info.st_mtime > UnopenableTemporaryAge)
        ::unlinkat(folderFd, entry, 0);
}

void removeStaleTemporaries(int folderFd, const QByteArray &name)
{
    DIR *dir = ::fdopendir(::dup(folderFd));
    if (!dir)
        return;
    const QByteArray prefix = temporaryPrefix(name);
    while (const dirent *entry = ::readdir(dir)) {
        if (QByteArray(entry->d_name).startsWith(prefix))
            removeIfStale(folderFd, entry->d_name);
    }
    ::closedir(dir);
}

QByteArray randomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(6, 'X');
    for (char &c : suffix)
        c = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return suffix;
}

// Another save sees a temporary as stale until it is locked, and may remove it in that
// moment; one found without a name once locked is made again.
int lockedTemporary(int folderFd, const QByteArray &name, QByteArray *temporary)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *temporary = temporaryPrefix(name) + randomSuffix();
        Fd fd(::openat(folderFd, temporary->constData(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno == EEXIST)
            continue;
        if (fd.get() < 0)
            return -1;
        ::flock(fd.get(), LOCK_EX); // where the file system has no locks, the check still holds
        struct stat info = {};
        if (::fstat(fd.get(), &info) == 0 && info.st_nlink > 0)
            return fd.release();
    }
    errno = EBUSY;
    return -1;
}

QString checkTarget(int folderFd, const QByteArray &name)
{
    struct stat info = {};
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QString() : qt_error_string(errno);
    if (S_ISLNK(info.st_mode))
        return linkRefusal(folderFd, name);
    return S_ISREG(info.st_mode) ? QString() : notRegular(info.st_mode);
}

QString writeTemporary(int fd, const struct stat &folder, const QByteArray &content)
{
    // The folder's rules from the start: other operators must be able to open it to see
    // whether its save is still alive. It holds what the finished file will hold.
    ::fchmod(fd, fileModeFor(folder.st_mode));
    takeFolderGroup(fd, folder);
    errno = 0;
    if (!writeAll(fd, content) || ::fsync(fd) != 0)
        return writeError();
    return {};
}

} // namespace

QString replaceInFolder(const QString &folder, const QString &name, const QByteArray &content)
{
    if (const QString bad = badName(name); !bad.isEmpty())
        return bad;
    const Folder dir = openFolder(folder);
    const Fd dirFd(dir.fd);
    if (!dir.error.isEmpty())
        return dir.error;
    const QByteArray entry = QFile::encodeName(name);
    if (const QString refused = checkTarget(dir.fd, entry); !refused.isEmpty())
        return refused;
    removeStaleTemporaries(dir.fd, entry);
    QByteArray temporary;
    const Fd fd(lockedTemporary(dir.fd, entry, &temporary));
    if (fd.get() < 0)
        return qt_error_string(errno);
    QString reason = writeTemporary(fd.get(), dir.info, content);
    // rename() replaces whatever the name holds then, a link included, and never follows it.
    if (reason.isEmpty() && ::renameat(dir.fd, temporary.constData(), dir.fd, entry.constData()))
        reason = qt_error_string(errno);
    if (!reason.isEmpty())
        ::unlinkat(dir.fd, temporary.constData(), 0);
    else
        ::fsync(dir.fd);
    return reason;
}

QString renameInFolder(const QString &folder, const QString &from, const QString &to)
{
    for (const QString &name : {from, to}) {
        if (const QString bad = badName(name); !bad.isEmpty())
            return bad;
    }
    const Folder dir = openFolder(folder);
    const Fd dirFd(dir.fd);
    if (!dir.error.isEmpty())
        return dir.error;
    if (::renameat(dir.fd, QFile::encodeName(from).constData(), dir.fd,
                   QFile::encodeName(to).constData()) != 0)
        return qt_error_string(errno);
    return {};
}

QString applyFolderRules(const QString &folder, const QString &name)
{
    if (const QString bad = badName(name); !bad.isEmpty())
        return bad;
    const Folder dir = openFolder(folder);
    const Fd dirFd(dir.fd);
    if (!dir.error.isEmpty())
        return dir.error;
    const QByteArray entry = QFile::encodeName(name);
    const Fd fd(
        ::openat(dir.fd, entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return refusalOf(dir.fd, entry, errno);
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0)
        return qt_error_string(errno);
    // Run by root, a hard link planted here would pass the rules on to a file elsewhere.
    if (!S_ISREG(info.st_mode))
        return notRegular(info.st_mode);
    if (info.st_nlink != 1)
        return QStringLiteral("it has other names (hard links) and is left as it is");
    // The folder's group, even in a setgid folder, for a file made before it was shared;
    // this fails, changing nothing, for a file of another user's (unless run by root).
    if (info.st_gid != dir.info.st_gid) [[maybe_unused]]
        const int grouped = ::fchown(fd.get(), uid_t(-1), dir.info.st_gid);
    return checkOpened(fd.get(), dir.info);
}

} // namespace station
