#include "root_trust.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tovanel::profile {

namespace {

bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Where a walk as root ended: the folder that holds the file's name, opened
// by the walk itself, the name in it and, when it is there, the file.
struct RootWalk {
    std::optional<Untrusted> fault;
    UniqueFd folder; // none when a folder on the way is missing or cannot be opened
    QByteArray name;
    UniqueFd file; // an O_PATH descriptor; none when the file is missing
    struct stat fileStat {};
    int error = 0; // why a lookup failed: ENOENT for a missing file or folder
};

// What the last component of a walk's path names.
enum class WalkTo { File, Folder };

// Walks from "/" to `path` as the kernel resolves it, one component at a
// time: each is opened with O_PATH | O_NOFOLLOW relative to the folder opened
// before it, and what was opened is checked with fstat, so a rename anywhere
// on the way cannot put something unchecked in its place. Every folder, link
// and the file must be root's; no one else may write a folder or the file. A
// root-owned sticky folder that others may write (/tmp) passes on the way:
// no one else can rename or remove root's entries in it. It never passes as
// the folder that holds the file, where anyone could create one. Walked to
// as the target itself, a folder may stand in a sticky folder: it is root's,
// and no one else can rename or remove it there.
class RootWalker {
public:
    explicit RootWalker(WalkTo target) : m_target(target) {}

    RootWalk walk(QByteArray path)
    {
        if (!makeAbsolute(path) || !openRoot())
            return std::move(m_walk);
        push(path);
        while (!m_todo.empty()) {
            const QByteArray part = m_todo.back();
            m_todo.pop_back();
            if (step(part) == Step::Ended)
                return std::move(m_walk);
        }
        m_walk.error = EISDIR; // the path names a folder
        return std::move(m_walk);
    }

private:
    struct Level {
        UniqueFd fd;
        QByteArray path; // empty for "/"
        bool sticky = false; // others may write it, but not rename root's entries
    };
    enum class Step { Next, Ended };

    static QByteArray shown(const QByteArray &path) { return path.isEmpty() ? QByteArray("/") : path; }

    // A relative path is walked from the working folder's absolute path.
    bool makeAbsolute(QByteArray &path)
    {
        if (path.startsWith('/'))
            return true;
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            m_walk.error = errno;
            return false;
        }
        path = QByteArray(cwd) + '/' + path;
        return true;
    }

    // "/" itself, checked as every folder on the way is.
    bool openRoot()
    {
        struct stat st {};
        m_levels.push_back({UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), QByteArray(), false});
        if (m_levels.back().fd.get() < 0 || ::fstat(m_levels.back().fd.get(), &st) != 0) {
            m_walk.error = errno;
            return false;
        }
        if (st.st_uid != 0) {
            refuse(Untrusted::ForeignOwner, "/");
            return false;
        }
        if (othersMayWrite(st)) {
            if ((st.st_mode & S_ISVTX) == 0) {
                refuse(Untrusted::WritableByOthers, "/");
                return false;
            }
            m_levels.back().sticky = true;
        }
        return true;
    }

    // The components of `path` still to walk, the next last.
    void push(const QByteArray &path)
    {
        const QList<QByteArray> parts = path.split('/');
        for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
            if (!it->isEmpty() && *it != ".")
                m_todo.push_back(*it);
        }
    }

    // One component, opened in the folder reached so far and checked.
    Step step(const QByteArray &part)
    {
        if (part == "..") {
            if (m_levels.size() > 1)
                m_levels.pop_back();
            return Step::Next;
        }
        const bool last = m_todo.empty();
        Level &here = m_levels.back();
        const QByteArray next = here.path + '/' + part;
        if (last && here.sticky && m_target == WalkTo::File)
            return refuse(Untrusted::WritableByOthers, shown(here.path));
        struct stat st {};
        UniqueFd fd(::openat(here.fd.get(), part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            m_walk.error = errno;
            // A missing file still has its folder, where root may create it.
            if (last && m_walk.error == ENOENT) {
                m_walk.folder = std::move(here.fd);
                m_walk.name = part;
            }
            return Step::Ended;
        }
        if (st.st_uid != 0)
            return refuse(Untrusted::ForeignOwner, next);
        if (S_ISLNK(st.st_mode))
            return followLink(fd, next);
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
        if (othersMayWrite(st) && (last || !sticky))
            return refuse(Untrusted::WritableByOthers, next);
        if (last) {
            m_walk.folder = std::move(here.fd);
            m_walk.name = part;
            m_walk.file = std::move(fd);
            m_walk.fileStat = st;
            return Step::Ended;
        }
        if (!S_ISDIR(st.st_mode))
            return end(ENOTDIR);
        m_levels.push_back({std::move(fd), next, othersMayWrite(st)});
        return Step::Next;
    }

    // A link's target is walked in its place: from "/" when it is absolute,
    // else from the folder that holds the link. At most 40 links, as the
    // kernel's ELOOP.
    Step followLink(const UniqueFd &link, const QByteArray &path)
    {
        if (++m_links > 40)
            return refuse(Untrusted::LinkLoop, path);
        QByteArray target(PATH_MAX, '\0');
        const ssize_t len = ::readlinkat(link.get(), "", target.data(), size_t(target.size()));
        if (len <= 0)
            return end(len < 0 ? errno : ENOENT);
        target.truncate(len);
        if (target.startsWith('/'))
            m_levels.erase(m_levels.begin() + 1, m_levels.end());
        push(target);
        return Step::Next;
    }

    Step refuse(Untrusted::Reason reason, const QByteArray &path)
    {
        m_walk.fault = Untrusted{reason, path};
        return Step::Ended;
    }

    Step end(int error)
    {
        m_walk.error = error;
        return Step::Ended;
    }

    const WalkTo m_target;
    RootWalk m_walk;
    std::vector<Level> m_levels;
    std::vector<QByteArray> m_todo;
    int m_links = 0;
};

RootWalk walkAsRoot(const QByteArray &path, WalkTo target = WalkTo::File)
{
    return RootWalker(target).walk(path);
}

// The file a walk as root ended at, read whole through the checked folder.
FileContent readWalkedFile(const RootWalk &walk)
{
    FileContent read;
    if (walk.file.get() < 0) {
        read.error = walk.error;
        return read;
    }
    if (!S_ISREG(walk.fileStat.st_mode)) {
        read.error = S_ISDIR(walk.fileStat.st_mode) ? EISDIR : EINVAL;
        return read;
    }
    // The folder is root's and no one else's to change, so the name still
    // leads to the inode checked; the comparison only makes sure of it.
    UniqueFd fd(::openat(walk.folder.get(), walk.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        read.error = errno;
        return read;
    }
    struct stat st {};
    const bool same = ::fstat(fd.get(), &st) == 0 && st.st_dev == walk.fileStat.st_dev
        && st.st_ino == walk.fileStat.st_ino;
    fd.reset();
    if (!same) {
        read.error = ESTALE;
        return read;
    }
    read.bytes = readFileAt(walk.folder.get(), walk.name, O_NOFOLLOW, &read.error);
    return read;
}

} // namespace

std::optional<Untrusted> untrustedForRoot(const QString &path)
{
    if (::geteuid() != 0)
        return std::nullopt;
    return walkAsRoot(QFile::encodeName(path)).fault;
}

FileContent readFileContent(const QString &path)
{
    if (::geteuid() == 0) {
        const RootWalk walk = walkAsRoot(QFile::encodeName(path));
        if (walk.fault) {
            FileContent refused;
            refused.fault = walk.fault;
            return refused;
        }
        return readWalkedFile(walk);
    }
    return readFileContentUnchecked(path);
}

FileFound findFile(const QString &path)
{
    FileFound found;
    if (::geteuid() == 0) {
        const RootWalk walk = walkAsRoot(QFile::encodeName(path));
        found.fault = walk.fault;
        found.found = !walk.fault && (walk.file.get() >= 0 || (walk.error != ENOENT && walk.error != ENOTDIR));
        return found;
    }
    struct stat st {};
    found.found = ::stat(QFile::encodeName(path).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    return found;
}

FileContent readFileContentUnchecked(const QString &path)
{
    FileContent read;
    read.bytes = readFile(QFile::encodeName(path), &read.error);
    return read;
}

std::optional<FolderEntry> openCheckedFolder(const QByteArray &path)
{
    const RootWalk walk = walkAsRoot(path);
    if (walk.fault || !walk.folder.valid())
        return std::nullopt;
    // The walk's O_PATH descriptor can be neither locked nor listed.
    FolderEntry entry{UniqueFd(::openat(walk.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), walk.name};
    if (!entry.folder.valid())
        return std::nullopt;
    return entry;
}

std::optional<UniqueFd> openCheckedDirectory(const QByteArray &path)
{
    // The walk checks its last component, a folder here, as it checks the
    // settings file: root's, and writable by no one else, sticky or not.
    const RootWalk walk = walkAsRoot(path, WalkTo::Folder);
    if (walk.fault || !walk.file.valid() || !S_ISDIR(walk.fileStat.st_mode))
        return std::nullopt;
    UniqueFd folder(::openat(walk.file.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return std::nullopt;
    return folder;
}

bool stillCheckedFolder(const QByteArray &path, const FolderEntry &entry)
{
    const RootWalk again = walkAsRoot(path);
    struct stat then {};
    struct stat now {};
    return !again.fault && again.folder.valid() && again.name == entry.name
        && ::fstat(entry.folder.get(), &then) == 0 && ::fstat(again.folder.get(), &now) == 0
        && now.st_dev == then.st_dev && now.st_ino == then.st_ino;
}

} // namespace tovanel::profile
