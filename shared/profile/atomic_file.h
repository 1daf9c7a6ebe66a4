#pragma once

#include "unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// The settings file on disk: read whole, and replaced in one step under a
// lock so that no reader sees half a file and no writer loses another's
// change. Paths are raw bytes (QFile::encodeName).
namespace tovanel::profile {

/// Reads the whole file `name` in the folder `dirFd` (AT_FDCWD: a path),
/// opened with `flags` besides. nullopt with `*error` set when it cannot be
/// read; a missing file gives ENOENT. Only a regular file is read: a FIFO or
/// a device in its place would block or never end.
std::optional<QByteArray> readFileAt(int dirFd, const QByteArray &name, int flags, int *error);

/// readFileAt() of a path.
std::optional<QByteArray> readFile(const QByteArray &path, int *error);

/// Follows symbolic links to the file they name, so that the rename
/// replaces the target and leaves the link in place. A missing target is the
/// path to create.
QByteArray resolveLinks(QByteArray path);

/// The folder part of `path`: "." for a bare name, "/" for one in the root.
QByteArray directoryOf(const QByteArray &path);

/// Creates the directory and its missing parents, each new one 0700: the
/// file's command line may hold a password.
bool makeDirectories(const QByteArray &dir);

/// A name in a folder opened once: every step of a save works inside that
/// folder and never looks it up by name again.
struct FolderEntry {
    UniqueFd folder; ///< opened O_RDONLY | O_DIRECTORY, so that it can be locked and listed
    QByteArray name;
};

/// The folder that holds `path`, opened by its name, and the last component
/// of `path`; nullopt when the folder cannot be opened.
std::optional<FolderEntry> openFolderOf(const QByteArray &path);

/// Takes the exclusive lock of the settings in `folderFd`, waiting for it.
/// The lock is on the folder, which a rename leaves in place; a lock on the
/// file would stay with the replaced inode.
bool lockFolder(int folderFd);

/// What a save makes of the file's bytes (empty for a new file); nullopt
/// refuses the save.
using Edit = std::function<std::optional<QByteArray>(QByteArrayView content)>;

/// Rewrites `entry.name` in its folder, which the caller has locked with
/// lockFolder(): removes what interrupted saves left, reads the file, and
/// replaces it with what `edit` makes of it (a temporary file in the same
/// folder, flushed, given the old file's mode and renamed over it), or
/// leaves it as it was when nothing changes. With `noFollow` the name must
/// not be a symbolic link. False on any failure, the file then untouched:
/// also for a file that is there but cannot be read, or that this process
/// may not write.
bool rewriteFile(const FolderEntry &entry, bool noFollow, const Edit &edit);

} // namespace tovanel::profile
