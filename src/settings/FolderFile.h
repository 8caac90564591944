#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writing files in the station folder, which every operator of the station may write: any
// name in it may have been replaced by another operator with a link, a FIFO or a file of
// theirs. So a file is always named relative to the folder's own descriptor, a link is never
// followed (it is refused, with its name), and what this program creates gets the folder's
// rules whatever the umask: the folder's read and write bits for owner, group and others,
// never an execute or set-id bit, never the mode of a file someone else left there.
namespace station {

// The mode of a new file in a folder of mode `folderMode`: r and w for each class that has
// them on the folder. 2775 gives 0664, 0755 gives 0644, 0700 gives 0600.
mode_t fileModeFor(mode_t folderMode);

enum class OpenFor { Append, Replace };

struct OpenedFile
{
    int fd = -1;   // the caller's to close; -1 on failure
    QString error; // on failure: a phrase that can follow "cannot be written: "
};

// Opens `name`, a plain entry of `folder` (no '/'), for writing without ever waiting:
// created with the folder's rules when missing; refused when it is a link or anything but
// a regular file. An existing file of this user's gets the folder's rules again (a set-id
// or execute bit goes); one of another user's is written as it is and never changed
// otherwise. Replace empties it first. The way for any log or trace file of the folder.
OpenedFile openForWriting(const QString &folder, const QString &name, OpenFor how);

// openForWriting, then the whole of `content`, then close. The reason, or an empty text.
QString writeInFolder(const QString &folder, const QString &name, const QByteArray &content,
                      OpenFor how);

// Writes all of `content` to `fd`, past partial writes and interruptions, until the system
// refuses the rest (a size limit or a full disk reached midway). The refusal's reason, or empty.
QString writeWhole(int fd, const QByteArray &content);

// Replaces `name` in `folder` as a whole, or leaves the old file untouched: the bytes go to a
// locked temporary ".<name>.saving-XXXXXX" (with the folder's rules, so that any operator can
// tell a dead save's temporary and remove it) that is renamed over the name once on disk.
// A link at the name is refused. Temporaries of dead saves, whoever made them, are removed.
QString replaceInFolder(const QString &folder, const QString &name, const QByteArray &content);

// Renames one entry of the folder to another (a rotation); neither name is followed.
QString renameInFolder(const QString &folder, const QString &from, const QString &to);

// Gives a file of this user's in the folder (any file, when run by root) the folder's group
// and rules, through the file's descriptor (a link at the name is refused, never followed).
// Returns the reason.
QString applyFolderRules(const QString &folder, const QString &name);

// "it is a symbolic link to <target>...": why a link in the folder is refused, naming it.
QString linkRefusal(int folderFd, const QByteArray &name);

} // namespace station
