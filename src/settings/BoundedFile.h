#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

// Reading and writing files at fixed paths that anyone with access to the station folder can
// replace: only a regular file is opened, never in a way that can block (a FIFO, a device),
// and never more than a stated number of bytes is read.
namespace text {

// Generous: a settings line as long as a box holds (tens of thousands of characters) is kept.
constexpr qint64 SettingsFileLimit = 1 << 20;

enum class FileStatus { Ok, Missing, NotRegular, Unreadable, TooLarge };

struct BoundedRead
{
    FileStatus status = FileStatus::Missing;
    QByteArray bytes; // when Ok
    QString reason;   // otherwise: why, as a phrase that can follow "cannot be read: "
};

// The whole file at `path` (never through a symbolic link: one is refused, naming where it
// points) when it is a regular file of at most
// `limit` bytes.
BoundedRead readBounded(const QString &path, qint64 limit);

struct FileCheck
{
    FileStatus status = FileStatus::Missing;
    QString reason; // when not Ok
};

// What a file that is not a regular one is, for a message: "a named pipe (FIFO)", "a folder".
QString fileKindName(mode_t mode);

// Looks at `path` without opening it: Ok for a regular file (or a character device when
// `allowCharacterDevice`, as a serial port is), and for `nonEmpty` only when it holds bytes.
FileCheck checkFile(const QString &path, bool allowCharacterDevice = false, bool nonEmpty = false);

} // namespace text
