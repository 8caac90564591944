/*
 * Creates and replaces files so that a name never shows a partial file. Replacing goes through
 * station::replaceInFolder. Creating writes a temporary beside the target, gives it the folder's
 * mode, syncs it, then hard-links it to the name, which fails instead of replacing when the name
 * exists. Where links are refused, it copies with an exclusive create.
 */
#include "AtomicFile.h"

#include "FolderFile.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace text {

QString writeAtomically(const QString &path, const QByteArray &content)
{
    // The folder and the bare name are passed apart, because replaceInFolder refuses a name
    // holding a slash.
    const QFileInfo target(path);
    return station::replaceInFolder(target.absolutePath(), target.fileName(), content);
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
    // NewOnly fails when the name exists; the exists check tells that case from a real failure.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QFileInfo::exists(path) ? CreationResult{Creation::Exists, {}}
                                       : CreationResult{Creation::Failed, target.errorString()};
    const QByteArray content = source.readAll();
    if (target.write(content) != content.size() || !target.flush() ||
        ::fsync(target.handle()) != 0) {
        const QString reason = target.errorString();
        // Only the partial target is removed; `finished` stays for the caller.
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
    // The name was taken at the moment of linking, and link never replaces it.
    if (errno == EEXIST)
        return {Creation::Exists, {}};
    // These errors come from file systems that refuse hard links; the copy keeps the same
    // create-only rule.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP)
        return copyIfAbsent(finished, path);
    return {Creation::Failed, qt_error_string(errno)};
}

CreationResult createIfAbsent(const QString &path, const QByteArray &content)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return {Creation::Failed, file.errorString()};
    // Temporary files are private; the finished one gets the folder's rules, whatever the
    // umask, through its descriptor.
    struct stat folder = {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        return {Creation::Failed, qt_error_string(errno)};
    if (file.write(content) != content.size() || !file.flush())
        return {Creation::Failed, file.errorString()};
    // The read and write bits of each class are copied and execute is dropped, so a folder of 0775
    // gives 0664. fsync puts the bytes on disk before the name can show them.
    if (::fchmod(file.handle(), station::fileModeFor(folder.st_mode)) != 0 ||
        ::fsync(file.handle()) != 0)
        return {Creation::Failed, qt_error_string(errno)};
    return linkIfAbsent(file.fileName(), path); // the temporary name goes with `file`
}

} // namespace text
