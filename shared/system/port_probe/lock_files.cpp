#include "lock_files.h"

#include "folder_events.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace tovanel::detail {

namespace {

// The lock folders, by the names programs use; /var/lock is as a rule a
// link to /run/lock, and one folder is read once.
constexpr const char *LockFolders[] = {"/run/lock", "/var/lock"};

/// The pid in a UUCP lock file: ten ASCII digits and a newline as lockdev
/// writes them, or a pid without the padding. 0 when there is none.
qint64 lockFilePid(const QByteArray &path)
{
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return 0;
    char text[64];
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    char *end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(p, &end, 10);
    if (end == p || errno || pid <= 0 || pid > INT_MAX)
        return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    return *end ? 0 : pid;
}

bool processIsAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

/// Every lock file of the names in the folders given (the first of each
/// pair that is present and not a folder seen before), with the pid it
/// names, live or not.
std::vector<UucpLock> readLocks(const QList<QByteArray> &names, const struct stat (&folders)[2],
                                const bool (&present)[2])
{
    std::vector<UucpLock> locks;
    for (int i = 0; i < 2; ++i) {
        if (!present[i] || !S_ISDIR(folders[i].st_mode))
            continue;
        if (i == 1 && present[0] && folders[0].st_dev == folders[1].st_dev && folders[0].st_ino == folders[1].st_ino)
            continue;
        for (const QByteArray &name : names) {
            const QByteArray path = QByteArray(LockFolders[i]) + "/LCK.." + name;
            if (const qint64 pid = lockFilePid(path))
                locks.push_back({path, pid});
        }
    }
    return locks;
}

UucpLock liveLock(const std::vector<UucpLock> &locks)
{
    if (locks.empty())
        return {};
    const pid_t self = ::getpid();
    for (const UucpLock &lock : locks) {
        // A dead pid is a stale lock: ignored, and left for its owner's kind to clean.
        if (lock.pid != self && processIsAlive(lock.pid))
            return lock;
    }
    return {};
}

/// The pid holding a flock on the node, from /proc/locks
/// ("1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"); 0 when none is listed.
qint64 readFlockHolder(dev_t nodeDev, ino_t nodeIno)
{
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    qint64 found = 0;
    char line[256];
    while (!found && std::fgets(line, sizeof line, locks)) {
        char kind[16], type[16], access[16];
        long long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        // A blocked waiter's line starts "1: -> FLOCK" and does not parse.
        if (std::sscanf(line, "%*d: %15s %15s %15s %lld %x:%x:%llu", kind, type, access, &pid, &major, &minor,
                        &ino) == 7
            && std::strcmp(kind, "FLOCK") == 0 && makedev(major, minor) == nodeDev && ino == nodeIno)
            found = pid;
    }
    std::fclose(locks);
    return found;
}

} // namespace

LockFiles::LockFiles(int inotify)
    : m_inotify(inotify)
{
}

UucpLock LockFiles::holder(const QList<QByteArray> &names, bool reread)
{
    struct stat folders[2] {};
    bool present[2];
    bool changed = reread || !m_read || m_young || names != m_names;
    for (int i = 0; i < 2; ++i) {
        present[i] = ::stat(LockFolders[i], &folders[i]) == 0;
        watchFolder(i, present[i] ? &folders[i] : nullptr);
        const Folder &kept = m_folders[i];
        changed = changed || present[i] != kept.present
            || (present[i]
                && (folders[i].st_dev != kept.dev || folders[i].st_ino != kept.ino
                    || folders[i].st_mtim.tv_sec != kept.mtime.tv_sec
                    || folders[i].st_mtim.tv_nsec != kept.mtime.tv_nsec));
    }
    if (changed) {
        m_locks = readLocks(names, folders, present);
        ++m_reads;
        m_read = true;
        m_names = names;
        // A folder changed within the last second may change again within
        // the same step of its clock, unseen: it is read again next time.
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        m_young = false;
        for (int i = 0; i < 2; ++i) {
            m_folders[i] = {present[i], folders[i].st_dev, folders[i].st_ino, folders[i].st_mtim};
            if (present[i] && now.tv_sec - folders[i].st_mtim.tv_sec <= 1)
                m_young = true;
        }
    }
    return liveLock(m_locks);
}

void LockFiles::watchFolder(int i, const struct stat *folder)
{
    FolderWatch &watch = m_watches[i];
    if (!folder || !S_ISDIR(folder->st_mode) || m_inotify < 0
        || (watch.watch >= 0 && watch.dev == folder->st_dev && watch.ino == folder->st_ino))
        return;
    // A new folder (or the first look at it): its locks may stand under names not looked for.
    if (watch.watch >= 0)
        m_newFolder = true;
    watch = {::inotify_add_watch(m_inotify, LockFolders[i], FolderEvents), folder->st_dev, folder->st_ino};
}

bool LockFiles::folderEvent(const inotify_event &event, const QList<QByteArray> &names)
{
    const bool made = event.mask & (IN_CREATE | IN_MOVED_TO);
    const bool gone = event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
    bool namesStale = false;
    for (FolderWatch &watch : m_watches) {
        if (watch.watch != event.wd)
            continue;
        // A lock under a name not known to be the device's: the name may
        // be one made where no watch saw it (a folder mounted over since).
        if (made && event.len) {
            const QByteArray name(event.name);
            if (name.startsWith("LCK..") && !names.contains(name.mid(5)))
                namesStale = true;
        }
        if (gone)
            namesStale = true;
        if (event.mask & IN_IGNORED)
            watch = {};
    }
    return namesStale;
}

bool LockFiles::watches(int watch) const
{
    return std::any_of(std::begin(m_watches), std::end(m_watches),
                       [watch](const FolderWatch &w) { return w.watch == watch; });
}

bool LockFiles::takeNewFolder()
{
    return std::exchange(m_newFolder, false);
}

qint64 FlockTable::holder(dev_t nodeDev, ino_t nodeIno, bool mayKeep)
{
    if (m_kept && mayKeep)
        return m_pid;
    m_pid = readFlockHolder(nodeDev, nodeIno);
    ++m_reads;
    m_kept = mayKeep;
    return m_pid;
}

} // namespace tovanel::detail
