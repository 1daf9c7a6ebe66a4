#pragma once

#include "atomic_file.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The checks made as root: root reaches the settings file by a walk from "/"
// that refuses anything another user could have planted or could change, so
// that root never launches or rewrites what someone else wrote. Other users
// reach the file by its path.
namespace tovanel::profile {

/// A file or folder that root must not take for its settings.
struct Untrusted {
    enum Reason {
        ForeignOwner,
        WritableByOthers,
        /// Symbolic links on the way lead in a loop (or too many of them, as
        /// the kernel's ELOOP).
        LinkLoop,
    } reason;
    QByteArray path;
};

/// Run as root (effective user 0), the first of these that another user owns
/// or that group or others may write, on the way from "/" to the file: every
/// folder (a root-owned sticky folder such as /tmp passes on the way, never
/// as the folder that holds the file), every symbolic link, and the file
/// itself; links are followed as the kernel does. Another user could have
/// planted or could change what root launches or rewrites, as ssh refuses
/// such files of its own. A missing file or folder is no fault (root creates
/// it). Always nullopt for other users.
std::optional<Untrusted> untrustedForRoot(const QString &path);

/// The whole file, read once.
struct FileContent {
    /// nullopt when the file is missing or cannot be read (`error` says why)
    /// or, as root, is refused (`fault` says why).
    std::optional<QByteArray> bytes;
    int error = 0;
    std::optional<Untrusted> fault;
};

/// Reads the file at `path` once, whole. Run as root, the file is reached by
/// a walk from "/" that opens each folder and link itself (openat with
/// O_NOFOLLOW) and checks what it opened as untrustedForRoot does, so the
/// bytes are those of the file that was checked, whatever is renamed
/// meanwhile. Other users read it by its path.
FileContent readFileContent(const QString &path);

/// Whether a file is found at `path`, reached as readFileContent reaches
/// it: run as root by the same walk, whose refusal gives `fault`. A missing
/// file or folder on the way is not found; any other failure is (its read
/// then fails, as that of an unreadable file).
struct FileFound {
    bool found = false;
    std::optional<Untrusted> fault;
};
FileFound findFile(const QString &path);

/// The file at `path` read by its path, without root's checks: only to show
/// what a refused file says, never to act on it.
FileContent readFileContentUnchecked(const QString &path);

/// For a save as root: the folder that holds the file at `path` (a raw
/// path), as the checked walk opened it, and the file's name in it. nullopt
/// when the walk refuses the way or the folder is missing.
std::optional<FolderEntry> openCheckedFolder(const QByteArray &path);

/// For root: the folder at `path` (a raw path) itself, reached by the
/// checked walk and opened O_RDONLY | O_DIRECTORY, for work on the names in
/// it that follows no link there. The folder must be root's and writable by
/// no one else, as the folder that holds the settings file must be. nullopt
/// when the walk refuses the way or the folder, or there is no folder there.
std::optional<UniqueFd> openCheckedDirectory(const QByteArray &path);

/// Whether the checked walk to `path` still ends at `entry.name` in that
/// same folder, with nothing refused on the way: asked again under the
/// save's lock, so that a folder renamed meanwhile is not written.
bool stillCheckedFolder(const QByteArray &path, const FolderEntry &entry);

} // namespace tovanel::profile
