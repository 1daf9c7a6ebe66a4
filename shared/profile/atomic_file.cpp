#include "atomic_file.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovanel::profile {

namespace {

bool writeAll(int fd, QByteArrayView data)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, p, size_t(left));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += put;
        left -= put;
    }
    return true;
}

// The temporary file of a save: "." + the file's name + ".save-" + six
// letters or digits, as mkostemp makes them. The "save-" keeps a user's own
// ".Tovanel.Ini.backup" from ever looking like one.
QByteArray temporaryTemplate(const QByteArray &name)
{
    return '.' + name + ".save-XXXXXX";
}

bool isTemporaryOf(const char *entry, const QByteArray &name)
{
    const QByteArray pattern = temporaryTemplate(name);
    if (std::strlen(entry) != size_t(pattern.size())
        || std::strncmp(entry, pattern.constData(), size_t(pattern.size() - 6)) != 0)
        return false;
    for (qsizetype i = pattern.size() - 6; i < pattern.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes the temporary files that interrupted saves of `name` left in the
// directory: each is a whole copy of the settings, command line included.
// Only a regular file of ours by that exact naming goes; the caller holds the
// directory's lock, so no save of ours is writing one at the moment.
void removeLeftovers(int dirFd, const QByteArray &name)
{
    UniqueFd listFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd.valid())
        return;
    DIR *dir = ::fdopendir(listFd.get());
    if (!dir)
        return;
    listFd.release(); // closedir closes it
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid())
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Creates the temporary file of a save of `name` in the folder `dirFd`,
// 0600 as mkostemp makes it, under a name no entry has yet.
UniqueFd createTemporary(int dirFd, const QByteArray &name, QByteArray *tempName)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray temp = temporaryTemplate(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (qsizetype i = temp.size() - 6; i < temp.size(); ++i)
            temp[i] = Letters[QRandomGenerator::system()->bounded(int(sizeof Letters - 1))];
        UniqueFd fd(::openat(dirFd, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid() || errno != EEXIST) {
            *tempName = temp;
            return fd;
        }
    }
    return UniqueFd();
}

// Replaces the file `name` in the folder `dirFd` with `content` in one step:
// a temporary file in the same folder, flushed to disk, given the old file's
// mode (0600 when new) and renamed over the file. Until the rename the old
// file is untouched, so any failure leaves it whole.
bool replaceFile(int dirFd, const QByteArray &name, QByteArrayView content, const struct stat *old)
{
    QByteArray tempName;
    UniqueFd fd = createTemporary(dirFd, name, &tempName);
    if (!fd.valid())
        return false;
    bool ok = true;
    if (old) {
        ok = ::fchmod(fd.get(), old->st_mode & 07777) == 0;
        if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
            // Only root can give the file back to its owner; anyone else
            // becomes its owner, as with any editor that saves by rename.
            [[maybe_unused]] const int rc = ::fchown(fd.get(), old->st_uid, old->st_gid);
        }
    }
    ok = ok && writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::renameat(dirFd, tempName.constData(), dirFd, name.constData()) == 0;
    if (!ok) {
        ::unlinkat(dirFd, tempName.constData(), 0);
        return false;
    }
    // The rename has happened; a failed fsync of the directory cannot undo
    // it, and the new file is in place either way.
    ::fsync(dirFd);
    return true;
}

} // namespace

std::optional<QByteArray> readFileAt(int dirFd, const QByteArray &name, int flags, int *error)
{
    const UniqueFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (!fd.valid()) {
        *error = errno;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    QByteArray content;
    if (st.st_size > 0)
        content.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return std::nullopt;
        }
        content.append(buffer, got);
    }
    return content;
}

std::optional<QByteArray> readFile(const QByteArray &path, int *error)
{
    return readFileAt(AT_FDCWD, path, 0, error);
}

QByteArray resolveLinks(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t len = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (len <= 0)
            return path;
        target.truncate(len);
        if (target.startsWith('/')) {
            path = target;
        } else {
            const qsizetype slash = path.lastIndexOf('/');
            path = (slash < 0 ? QByteArray() : path.first(slash + 1)) + target;
        }
    }
    return path;
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.first(slash);
}

bool makeDirectories(const QByteArray &dir)
{
    struct stat st {};
    if (::stat(dir.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const QByteArray parent = directoryOf(dir);
    if (parent != dir && !makeDirectories(parent))
        return false;
    return ::mkdir(dir.constData(), 0700) == 0 || errno == EEXIST;
}

std::optional<FolderEntry> openFolderOf(const QByteArray &path)
{
    FolderEntry entry{UniqueFd(::open(directoryOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                      path.sliced(path.lastIndexOf('/') + 1)};
    if (!entry.folder.valid())
        return std::nullopt;
    return entry;
}

bool lockFolder(int folderFd)
{
    // Held from the read to the rename, so a second writer waits and then
    // reads the file with this writer's change in it.
    while (::flock(folderFd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool rewriteFile(const FolderEntry &entry, bool noFollow, const Edit &edit)
{
    const int dirFd = entry.folder.get();
    const QByteArray &name = entry.name;
    removeLeftovers(dirFd, name);

    int error = 0;
    std::optional<QByteArray> content = readFileAt(dirFd, name, noFollow ? O_NOFOLLOW : 0, &error);
    const bool exists = content.has_value();
    struct stat st {};
    if (!exists) {
        // A file that is there but unreadable must not be replaced by one
        // that holds only this change.
        if (error != ENOENT)
            return false;
        content.emplace();
    } else if (::fstatat(dirFd, name.constData(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) != 0
               || ::faccessat(dirFd, name.constData(), W_OK, 0) != 0) {
        // The rename would replace a read-only file as well; a write in
        // place, as the old platform did it, fails there.
        return false;
    }

    const std::optional<QByteArray> updated = edit(*content);
    if (!updated)
        return false;
    if (exists && *updated == *content)
        return true;
    return replaceFile(dirFd, name, *updated, exists ? &st : nullptr);
}

} // namespace tovanel::profile
