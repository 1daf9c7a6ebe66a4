#include "proc_files.h"

#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovanel::proc {

namespace {

/// The pid an entry's name spells, or 0 for "self", "net" and the like.
pid_t pidOf(const char *name)
{
    if (name[0] < '1' || name[0] > '9')
        return 0;
    long pid = 0;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || pid > INT_MAX / 10)
            return 0;
        pid = pid * 10 + (*c - '0');
    }
    return pid <= INT_MAX ? pid_t(pid) : 0;
}

/// Walks the entries getdents64 gives for `fd` from where it stands; `take`
/// sees each name's pid (0 for other names) and the entry's position after
/// it, and returns false to stop.
template<typename Take>
void walkEntries(int fd, char *buffer, size_t size, Take take)
{
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (!take(pidOf(entry->d_name), off_t(entry->d_off)))
                return;
        }
    }
}

/// "<pid>/<file>" (or "<pid>" for no file) into `path`, put together by
/// hand rather than by snprintf: every look at a process starts here.
void pathOf(pid_t pid, const char *file, char (&path)[64])
{
    char *at = std::to_chars(path, path + 12, int(pid)).ptr;
    if (file) {
        const size_t size = std::min(std::strlen(file), size_t(path + sizeof path - at - 2));
        *at++ = '/';
        std::memcpy(at, file, size);
        at += size;
    }
    *at = '\0';
}

} // namespace

std::optional<StatLine> parseStat(const char *text, ssize_t size)
{
    const QByteArrayView line(text, size);
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= size)
        return std::nullopt;
    StatLine stat;
    stat.comm = line.sliced(open + 1, close - open - 1).toByteArray();
    stat.state = line.at(close + 2);
    // After the name: state is field 3; starttime is field 22.
    int field = 3;
    qsizetype i = close + 2;
    while (i < size && field < 22) {
        if (line.at(i) == ' ')
            ++field;
        ++i;
    }
    while (i < size && line.at(i) >= '0' && line.at(i) <= '9')
        stat.startTime = stat.startTime * 10 + quint64(line.at(i++) - '0');
    return stat;
}

ssize_t readAt(int fd, char *buffer, size_t size, off_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t readWhole(int fd, char *buffer, size_t size)
{
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < size) {
        const size_t room = size - total;
        const ssize_t n = readAt(fd, buffer + total, room, off_t(total));
        if (n < 0)
            return total > 0 ? ssize_t(total) : -1;
        if (n == 0)
            break;
        total += size_t(n);
        // A file of one record comes whole in one read that leaves room.
        if (size_t(n) < room)
            break;
    }
    return ssize_t(total);
}

UniqueFd openFile(const QByteArray &path)
{
    return UniqueFd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
}

ProcFiles::ProcFiles(QString root) : m_rootPath(QFile::encodeName(root))
{
    dir();
}

int ProcFiles::dir() const
{
    // A root that is not there yet is looked for again on the next use.
    if (!m_dir.valid())
        m_dir.reset(::open(m_rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return m_dir.get();
}

UniqueFd ProcFiles::open(const char *relative) const
{
    return UniqueFd(::openat(dir(), relative, O_RDONLY | O_CLOEXEC));
}

ssize_t ProcFiles::read(const char *relative, char *buffer, size_t size) const
{
    const UniqueFd fd = open(relative);
    return readWhole(fd.get(), buffer, size);
}

QByteArray ProcFiles::readAll(const char *relative) const
{
    const UniqueFd fd = open(relative);
    QByteArray text;
    if (!fd.valid())
        return text;
    for (;;) {
        const qsizetype at = text.size();
        text.resize(at + 4096);
        const ssize_t n = readAt(fd.get(), text.data() + at, 4096, off_t(at));
        text.resize(at + qMax<ssize_t>(n, 0));
        if (n <= 0)
            return text;
    }
}

ssize_t ProcFiles::readOf(pid_t pid, const char *file, char *buffer, size_t size) const
{
    char path[64];
    pathOf(pid, file, path);
    return read(path, buffer, size);
}

QByteArray ProcFiles::linkOf(pid_t pid, const char *file) const
{
    char path[64], target[PATH_MAX];
    pathOf(pid, file, path);
    const ssize_t n = ::readlinkat(dir(), path, target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

std::optional<uid_t> ProcFiles::ownerOf(pid_t pid) const
{
    char path[64];
    pathOf(pid, nullptr, path);
    struct stat st {};
    if (::fstatat(dir(), path, &st, 0) != 0)
        return std::nullopt;
    return st.st_uid;
}

std::optional<StatLine> ProcFiles::statOf(pid_t pid) const
{
    char text[512];
    const ssize_t size = readOf(pid, "stat", text, sizeof text);
    return size > 0 ? parseStat(text, size) : std::nullopt;
}

bool ProcFiles::regularFile(const QByteArray &path) const
{
    struct statx st {};
    return ::statx(dir(), path.constData(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0
        && S_ISREG(st.stx_mode);
}

QList<pid_t> ProcFiles::numbered(const char *relative) const
{
    if (std::strcmp(relative, ".") == 0)
        return listRoot();
    QList<pid_t> pids;
    const UniqueFd fd(::openat(dir(), relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return pids;
    char buffer[8192];
    walkEntries(fd.get(), buffer, sizeof buffer, [&](pid_t pid, off_t) {
        if (pid > 0)
            pids << pid;
        return true;
    });
    return pids;
}

QList<pid_t> ProcFiles::listRoot() const
{
    QList<pid_t> pids;
    if (dir() < 0 || ::lseek(dir(), 0, SEEK_SET) != 0)
        return pids;
    // The position after an entry is where the next one stands. The
    // kernel's /proc puts process `pid` at pid + a constant: where every
    // process of the list shows the same constant, a part of the list can
    // be read from the pid it starts at.
    off_t before = -1;
    off_t constant = -1;
    bool constantHolds = true;
    char buffer[32768];
    walkEntries(dir(), buffer, sizeof buffer, [&](pid_t pid, off_t after) {
        if (pid > 0) {
            pids << pid;
            const off_t c = before - off_t(pid);
            if (before < 0 || c <= 0 || (constant >= 0 && c != constant))
                constantHolds = false;
            constant = c;
        }
        before = after;
        return true;
    });
    m_pidPosition = constantHolds && pids.size() >= 2 ? constant : -1;
    return pids;
}

QList<pid_t> ProcFiles::pidsIn(pid_t after, pid_t upTo) const
{
    QList<pid_t> pids;
    if (upTo <= after)
        return pids;
    if (m_pidPosition >= 0 && ::lseek(dir(), off_t(after) + 1 + m_pidPosition, SEEK_SET) >= 0) {
        // The kernel fills the whole buffer, each entry at a cost, while
        // most of a tick's new processes are gone: a small buffer, read
        // again while the part goes on, stops soon past it.
        char buffer[128];
        bool inOrder = true;
        walkEntries(dir(), buffer, sizeof buffer, [&](pid_t pid, off_t) {
            if (pid == 0)
                return true;
            if (pid <= after || (!pids.isEmpty() && pid <= pids.constLast())) {
                inOrder = false;
                return false;
            }
            if (pid > upTo)
                return false;
            pids << pid;
            return true;
        });
        if (inOrder)
            return pids;
        // The positions no longer follow the pids: the whole list from now on.
        m_pidPosition = -1;
        pids.clear();
    }
    for (const pid_t pid : listRoot()) {
        if (pid > after && pid <= upTo)
            pids << pid;
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace tovanel::proc
