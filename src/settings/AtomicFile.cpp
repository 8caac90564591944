#include "AtomicFile.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace text {

QString writeAtomically(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // commit() alone has been seen to accept a short write on a full disk, so the flush
    // and the size are checked before the rename.
    if (file.write(content) != content.size() || !file.flush() || file.size() != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        return reason.isEmpty() || reason == QLatin1String("Unknown error")
                   ? QStringLiteral("the disk is full or the file is too large")
                   : reason;
    }
    return file.commit() ? QString() : file.errorString();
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
