#pragma once

#include <QString>

// Which driver library the board table may make the program load. The table lies in the
// station folder, which every operator may write, so a name in it must never let one
// operator make another's program run code of theirs:
// - a bare file name ("libgpib.so.0") goes to the system's loader, which finds it only in its
//   own folders (those of ld.so.conf, /usr/lib and /lib) and the user's own LD_LIBRARY_PATH;
// - a path is loaded only when the administrator vouches for it the way sudo and OpenSSH do:
//   the file, after every link is resolved, and each folder above it belong to root (or to
//   the user running the program) and no one else may write them. A folder with the sticky
//   bit (such as /tmp) counts as closed, since others cannot remove or rename what is in it.
// A library in the station folder itself, which the group may write, is therefore refused.
namespace gpib {

struct LibraryChoice
{
    QString fileName; // what to hand the loader: the bare name, or the file's real path
    QString refusal;  // when refused: why, and what to do
};

// A path to load as code: its real path when the file and every folder above it pass the
// rule above, or why not. With `programFolder` (the running program's own folder), the
// folders that also hold the program are not asked: whoever may write them may replace the
// program itself, so they are as trusted as it is.
LibraryChoice trustedFile(const QString &path, const QString &programFolder = {});

// `named`: the Library= value; a relative path is taken from `folder`.
LibraryChoice trustedLibrary(const QString &named, const QString &folder);

} // namespace gpib
