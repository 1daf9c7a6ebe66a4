#include "port_probe.h"
#include "linux_services.h"
#include "unique_fd.h"
#include "errno_text.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tovanel::detail {

namespace {

bool isDecimal(const char *s)
{
    if (!*s)
        return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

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

/// lockdev's name for a device: its real path relative to /dev, with every
/// "/" replaced by "_".
QByteArray lockName(const QByteArray &realPath)
{
    QByteArray name = realPath;
    if (name.startsWith("/dev/"))
        name.remove(0, 5);
    while (name.startsWith('/'))
        name.remove(0, 1);
    return name.replace('/', '_');
}

// What is watched in a folder that may come to hold a name of the device or
// a lock under one: the entries made or moved into it, and its own end.
constexpr uint32_t FolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The lock folders, by the names programs use; /var/lock is as a rule a
// link to /run/lock, and one folder is read once.
constexpr const char *LockFolders[] = {"/run/lock", "/var/lock"};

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

/// Where a walk of /dev puts the watches on the folders it reads, so that an
/// entry made there later is noticed.
struct FolderWatches {
    int inotify = -1;
    std::vector<int> watches;
    bool complete = true; ///< every folder read is watched
};

/// Watches the open folder for entries made in it from now on. A devpts
/// folder is left out: the kernel makes its nodes, each a pty of its own,
/// and nothing else can be made there.
void watchFolder(int dirFd, FolderWatches *watches)
{
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC)
        return;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", dirFd);
    const int watch = watches->inotify < 0 ? -1 : ::inotify_add_watch(watches->inotify, path, FolderEvents);
    if (watch < 0)
        watches->complete = false;
    else if (std::find(watches->watches.begin(), watches->watches.end(), watch) == watches->watches.end())
        watches->watches.push_back(watch);
}

void walkDevices(UniqueFd dirFd, const QByteArray &prefix, dev_t rdev, int depth, QList<QByteArray> *names,
                 FolderWatches *watches)
{
    // Watched before it is read: what is made after the read makes an event.
    if (watches)
        watchFolder(dirFd.get(), watches);
    DIR *dir = ::fdopendir(dirFd.get());
    if (!dir)
        return;
    dirFd.release(); // closedir closes it
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // What is not a device's name: this process's own descriptors, and
        // the file systems mounted under /dev for other purposes.
        if (depth == 0
            && (std::strcmp(name, "fd") == 0 || std::strcmp(name, "stdin") == 0 || std::strcmp(name, "stdout") == 0
                || std::strcmp(name, "stderr") == 0 || std::strcmp(name, "shm") == 0
                || std::strcmp(name, "mqueue") == 0 || std::strcmp(name, "hugepages") == 0))
            continue;
        const unsigned char type = entry->d_type;
        if (type != DT_DIR && type != DT_CHR && type != DT_LNK && type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 4) {
                UniqueFd sub(::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
                if (sub.valid())
                    walkDevices(std::move(sub), prefix + name + '_', rdev, depth + 1, names, watches);
            }
            continue;
        }
        if (S_ISLNK(st.st_mode) && ::fstatat(::dirfd(dir), name, &st, 0) != 0)
            continue;
        if (S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
            const QByteArray lock = prefix + name;
            if (!names->contains(lock))
                names->append(lock);
        }
    }
    ::closedir(dir);
}

/// The pid holding a flock on the node, from /proc/locks
/// ("1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"); 0 when none is listed.
qint64 flockHolder(dev_t nodeDev, ino_t nodeIno)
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

OpenHolders scanOpenHolders(dev_t rdev, const std::atomic<bool> *stop)
{
    OpenHolders found;
    UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.valid())
        return found;
    DIR *processes = ::fdopendir(procFd.get());
    if (!processes)
        return found;
    const int proc = procFd.release(); // closedir closes it
    char self[16];
    std::snprintf(self, sizeof self, "%d", int(::getpid()));
    char fdPath[sizeof(dirent::d_name) + 4];
    while (const dirent *process = ::readdir(processes)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (!isDecimal(process->d_name) || std::strcmp(process->d_name, self) == 0)
            continue;
        std::snprintf(fdPath, sizeof fdPath, "%s/fd", process->d_name);
        // Another user's table is not ours to read (EACCES); it is skipped.
        UniqueFd fdDirFd(::openat(proc, fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fdDirFd.valid())
            continue;
        DIR *fds = ::fdopendir(fdDirFd.get());
        if (!fds)
            continue;
        const int fdDir = fdDirFd.release(); // closedir closes it
        int holding = -1;
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat st {};
            // Follows the fd's link to the open file itself.
            if (::fstatat(fdDir, fd->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                holding = int(std::strtol(fd->d_name, nullptr, 10));
                break;
            }
        }
        ::closedir(fds);
        if (holding >= 0) {
            if (!found.pid) {
                found.pid = std::strtoll(process->d_name, nullptr, 10);
                found.fd = holding;
            }
            ++found.processes;
        }
    }
    ::closedir(processes);
    return found;
}

namespace {

QList<QByteArray> walkDeviceNames(const QByteArray &realPath, dev_t rdev, FolderWatches *watches)
{
    QList<QByteArray> names{lockName(realPath)};
    UniqueFd dev(::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dev.valid())
        walkDevices(std::move(dev), QByteArray(), rdev, 0, &names, watches);
    else if (watches)
        watches->complete = false;
    return names;
}

} // namespace

QList<QByteArray> deviceLockNames(const QByteArray &realPath, dev_t rdev)
{
    return walkDeviceNames(realPath, rdev, nullptr);
}

UucpLock uucpLockHolder(const QList<QByteArray> &names)
{
    struct stat folders[2] {};
    bool present[2];
    for (int i = 0; i < 2; ++i)
        present[i] = ::stat(LockFolders[i], &folders[i]) == 0;
    return liveLock(readLocks(names, folders, present));
}

OpenHolderCache::OpenHolderCache(std::chrono::milliseconds trust, Clock now)
    : m_trust(trust)
    , m_now(std::move(now))
{
    m_inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    m_worker = std::thread([this] { work(); });
}

OpenHolderCache::~OpenHolderCache()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_abort = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void OpenHolderCache::setScanDone(std::function<void()> done)
{
    const std::lock_guard lock(m_mutex);
    m_scanDone = std::move(done);
}

void OpenHolderCache::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        if (m_stop)
            return;
        ScanRequest request = m_request;
        request.startLook = m_look.load();
        m_pending = false;
        m_busy = true;
        m_abort = false;
        m_running = request;
        lock.unlock();
        const OpenHolders found = scanOpenHolders(request.rdev, &m_abort);
        lock.lock();
        m_busy = false;
        if (m_stop)
            return;
        if (m_abort)
            continue; // cut short for a scan that must begin later: its answer is of no use
        m_result = {request, found};
        m_haveResult = true;
        ++m_scansDone;
        m_done.notify_all();
        // Under the lock, so that once setScanDone() has taken it away it is
        // never called again; it only posts, and never calls back in here.
        if (m_scanDone)
            m_scanDone();
    }
}

void OpenHolderCache::requestScan(dev_t rdev)
{
    const ScanRequest request{rdev, m_now(), m_epoch, m_look};
    {
        const std::lock_guard lock(m_mutex);
        // A request not yet begun gives way to the newer one.
        if (!m_pending)
            ++m_scans;
        m_request = request;
        m_pending = true;
        // A scan under way that this one is asked in place of is of no use
        // to it: it ends early, so that the new one need not wait for it.
        if (m_busy && (m_running.epoch != m_epoch || m_running.rdev != rdev || m_running.startLook < m_minStart))
            m_abort = true;
    }
    m_wake.notify_one();
}

bool OpenHolderCache::scanUnderWay(dev_t rdev, unsigned minStart, unsigned *look) const
{
    // A request not yet begun begins late enough whatever its look.
    if (m_pending && m_request.epoch == m_epoch && m_request.rdev == rdev) {
        *look = m_request.look;
        return true;
    }
    if (m_busy && m_running.epoch == m_epoch && m_running.rdev == rdev && m_running.startLook >= minStart
        && m_now() - m_running.at < m_trust) {
        *look = m_running.look;
        return true;
    }
    return false;
}

bool OpenHolderCache::usable(const ScanResult &result, dev_t rdev, unsigned minStart) const
{
    return result.request.epoch == m_epoch && result.request.rdev == rdev && result.request.startLook >= minStart;
}

void OpenHolderCache::drop()
{
    m_valid = false;
    m_flockValid = false;
    ++m_epoch; // what scans asked for before may have missed it
}

void OpenHolderCache::beginProbe(bool decisive)
{
    m_lastProbeLook = ++m_look;
    m_foreignOpen = false;
    // Decisive: a scan begun at this probe. One begun earlier, even a tick
    // before, may have read a process's descriptors before it opened the
    // device through a node whose opens we do not hear of.
    m_minStart = decisive ? m_lastProbeLook : 0;
}

void OpenHolderCache::beginLook()
{
    m_lookOpens = 0;
    m_lookCloses = 0;
}

std::optional<OpenHolders> OpenHolderCache::lookIn(dev_t rdev)
{
    takeResult(rdev);
    if (m_valid && m_keptEpoch == m_epoch && m_rdev == rdev && m_keptStart >= m_minStart)
        return m_kept;
    bool underWay = false;
    {
        const std::lock_guard lock(m_mutex);
        unsigned look = 0;
        underWay = scanUnderWay(rdev, m_minStart, &look)
            || (m_haveResult && usable(m_result, rdev, m_minStart));
    }
    if (!underWay)
        requestScan(rdev);
    return std::nullopt;
}

const OpenHolderCache::Port *OpenHolderCache::resolve(const QString &device, bool anew)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        m_resolved = false;
        return nullptr;
    }
    // What was made under /dev or in the lock folders since the last probe.
    if (m_inotify.valid())
        readEvents();
    if (!anew && m_resolved && device == m_device && st.st_dev == m_port.nodeDev && st.st_ino == m_port.nodeIno
        && st.st_rdev == m_port.rdev && (st.st_mode & S_IFMT) == (m_port.mode & S_IFMT)) {
        if (S_ISCHR(m_port.mode) && (m_namesStale || !m_namesWatched))
            walkNames();
        return &m_port;
    }
    m_resolved = false;
    char real[PATH_MAX];
    if (!::realpath(path.constData(), real) || ::stat(real, &st) != 0)
        return nullptr;
    m_port = Port{QByteArray(real), st.st_dev, st.st_ino, st.st_mode, st.st_rdev, {}};
    if (S_ISCHR(st.st_mode))
        walkNames();
    m_device = device;
    m_resolved = true;
    return &m_port;
}

void OpenHolderCache::walkNames()
{
    // Cleared first: an entry made while the walk runs makes the next probe walk again.
    m_namesStale = false;
    FolderWatches watches;
    watches.inotify = m_inotify.get();
    m_port.lockNames = walkDeviceNames(m_port.real, m_port.rdev, &watches);
    ++m_nameWalks;
    // The folders no longer walked (covered by a mount, moved deeper) are let go.
    for (const int watch : m_nameWatches) {
        const bool kept = std::find(watches.watches.begin(), watches.watches.end(), watch) != watches.watches.end();
        const bool lockFolder = std::any_of(std::begin(m_lockWatches), std::end(m_lockWatches),
                                            [watch](const LockFolderWatch &w) { return w.watch == watch; });
        if (!kept && !lockFolder)
            ::inotify_rm_watch(m_inotify.get(), watch);
    }
    m_nameWatches = std::move(watches.watches);
    // Without a watch on every folder, every probe walks again.
    m_namesWatched = m_inotify.valid() && watches.complete;
}

UucpLock OpenHolderCache::lockHolder(const QList<QByteArray> &names, bool reread)
{
    struct stat folders[2] {};
    bool present[2];
    bool changed = reread || !m_locksRead || m_locksYoung || names != m_lockNames;
    for (int i = 0; i < 2; ++i) {
        present[i] = ::stat(LockFolders[i], &folders[i]) == 0;
        watchLockFolder(i, present[i] ? &folders[i] : nullptr);
        const LockFolder &kept = m_lockFolders[i];
        changed = changed || present[i] != kept.present
            || (present[i]
                && (folders[i].st_dev != kept.dev || folders[i].st_ino != kept.ino
                    || folders[i].st_mtim.tv_sec != kept.mtime.tv_sec
                    || folders[i].st_mtim.tv_nsec != kept.mtime.tv_nsec));
    }
    if (changed) {
        m_locks = readLocks(names, folders, present);
        ++m_lockFolderReads;
        m_locksRead = true;
        m_lockNames = names;
        // A folder changed within the last second may change again within
        // the same step of its clock, unseen: it is read again next time.
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        m_locksYoung = false;
        for (int i = 0; i < 2; ++i) {
            m_lockFolders[i] = {present[i], folders[i].st_dev, folders[i].st_ino, folders[i].st_mtim};
            if (present[i] && now.tv_sec - folders[i].st_mtim.tv_sec <= 1)
                m_locksYoung = true;
        }
    }
    return liveLock(m_locks);
}

void OpenHolderCache::watchLockFolder(int i, const struct stat *folder)
{
    LockFolderWatch &lockWatch = m_lockWatches[i];
    if (!folder || !S_ISDIR(folder->st_mode) || !m_inotify.valid()
        || (lockWatch.watch >= 0 && lockWatch.dev == folder->st_dev && lockWatch.ino == folder->st_ino))
        return;
    // A new folder (or the first look at it): its locks may stand under names not looked for.
    if (lockWatch.watch >= 0)
        m_namesStale = true;
    lockWatch = {::inotify_add_watch(m_inotify.get(), LockFolders[i], FolderEvents), folder->st_dev, folder->st_ino};
}

void OpenHolderCache::nobodyKnown(bool nobody, dev_t rdev)
{
    m_nobody = nobody;
    m_nobodyRdev = rdev;
    m_netOpens = 0;
}

void OpenHolderCache::keep(const ScanResult &result)
{
    nobodyKnown(!result.holders.pid, result.request.rdev);
    m_kept = result.holders;
    m_keptAt = result.request.at;
    m_keptEpoch = result.request.epoch;
    m_keptLook = result.request.look;
    m_keptStart = result.request.startLook;
    m_rdev = result.request.rdev;
    m_valid = true;
}

void OpenHolderCache::takeResult(dev_t rdev)
{
    const std::lock_guard lock(m_mutex);
    if (m_haveResult && usable(m_result, rdev, 0) && (!m_valid || m_result.request.look >= m_keptLook))
        keep(m_result);
}

qint64 OpenHolderCache::keptHolder(dev_t rdev)
{
    takeResult(rdev);
    if (!m_valid || m_keptEpoch != m_epoch || m_rdev != rdev || !m_kept.pid)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/fd/%d", static_cast<long long>(m_kept.pid), m_kept.fd);
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
        return m_kept.pid;
    // Let go: look anew. The only holder gone leaves nobody, as far as is
    // known until that look is in.
    const bool only = m_kept.processes <= 1;
    drop();
    nobodyKnown(only, rdev);
    return 0;
}

void OpenHolderCache::readEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                ++m_eventOthers;
                m_namesStale = true;
                continue;
            }
            if (event->wd == m_watch) {
                if (event->mask & IN_OPEN)
                    ++m_eventOpens;
                else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                    ++m_eventCloses;
                else
                    ++m_eventOthers; // the node deleted or moved, the watch gone
                if (event->mask & IN_IGNORED)
                    m_watch = -1;
                continue;
            }
            folderEvent(*event);
            // Anything else is what is left of a watch removed before (its IN_IGNORED above all).
        }
        if (n < ssize_t(sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1))
            break; // all there was: spare the read that would say so
    }
    m_drainedLook = m_look;
}

void OpenHolderCache::folderEvent(const inotify_event &event)
{
    const bool made = event.mask & (IN_CREATE | IN_MOVED_TO);
    const bool gone = event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
    const auto named = std::find(m_nameWatches.begin(), m_nameWatches.end(), event.wd);
    if (named != m_nameWatches.end()) {
        // A name made in /dev may be one of the device's; a folder gone
        // may have been replaced by one not watched yet.
        if (made || gone)
            m_namesStale = true;
        if (event.mask & IN_IGNORED)
            m_nameWatches.erase(named);
    }
    for (LockFolderWatch &lockWatch : m_lockWatches) {
        if (lockWatch.watch != event.wd)
            continue;
        // A lock under a name not known to be the device's: the name may
        // be one made where no watch saw it (a folder mounted over since).
        if (made && event.len) {
            const QByteArray name(event.name);
            if (name.startsWith("LCK..") && !m_port.lockNames.contains(name.mid(5)))
                m_namesStale = true;
        }
        if (gone)
            m_namesStale = true;
        if (event.mask & IN_IGNORED)
            lockWatch = {};
    }
}

void OpenHolderCache::clearEvents()
{
    m_eventOpens = m_eventCloses = m_eventOthers = 0;
}

void OpenHolderCache::takeEvents(int others, int opens, int closes, int ownOpens)
{
    if (!others && opens == ownOpens && closes == ownOpens)
        return;
    m_lookOpens += others + std::max(0, opens - ownOpens);
    m_lookCloses += std::max(0, closes - ownOpens);
    m_netOpens += (opens - ownOpens) - (closes - ownOpens);
    drop();
    if (others)
        m_nobody = false; // events lost, or the node gone: nothing is known
    if (others || opens != ownOpens)
        m_foreignOpen = true;
}

void OpenHolderCache::heldByLock(dev_t rdev)
{
    m_lockHeld = true;
    m_lockHeldRdev = rdev;
}

void OpenHolderCache::lockGone(dev_t rdev)
{
    if (m_lockHeld && m_lockHeldRdev == rdev && !m_foreignOpen)
        nobodyKnown(true, rdev);
    m_lockHeld = false;
}

void OpenHolderCache::begin(const QString &path, dev_t nodeDev, ino_t nodeIno)
{
    if (!m_inotify.valid()) {
        drop();
        m_nobody = false;
        return;
    }
    // Events read earlier in this probe (as the port was resolved) are
    // counted here; what came since then counts at end().
    if (m_drainedLook != m_look)
        readEvents();
    takeEvents(m_eventOthers, m_eventOpens, m_eventCloses, 0);
    clearEvents();
    if (m_watch >= 0 && path == m_path && nodeDev == m_nodeDev && nodeIno == m_nodeIno)
        return;
    if (m_watch >= 0)
        ::inotify_rm_watch(m_inotify.get(), m_watch);
    drop();
    m_nobody = false;
    m_path = path;
    m_nodeDev = nodeDev;
    m_nodeIno = nodeIno;
    m_watch = ::inotify_add_watch(m_inotify.get(), QFile::encodeName(path).constData(),
                                  IN_OPEN | IN_CLOSE | IN_DELETE_SELF | IN_MOVE_SELF);
    // The removal of the old watch may have queued its IN_IGNORED.
    readEvents();
    clearEvents();
}

void OpenHolderCache::end(bool ownOpen)
{
    if (!m_inotify.valid() || m_watch < 0) {
        drop();
        m_nobody = false;
        clearEvents();
        return;
    }
    readEvents();
    takeEvents(m_eventOthers, m_eventOpens, m_eventCloses, ownOpen ? 1 : 0);
    clearEvents();
}

std::optional<OpenHolders> OpenHolderCache::holders(dev_t rdev, bool scanIfFree,
                                                    std::optional<std::chrono::milliseconds> wait)
{
    const unsigned minStart = scanIfFree ? m_minStart : 0;
    keptHolder(rdev); // takes in a finished scan
    const bool keptFits = m_valid && m_keptEpoch == m_epoch && m_rdev == rdev;
    if (keptFits && (m_kept.pid || (scanIfFree ? m_keptStart >= minStart : m_now() - m_keptAt < m_trust)))
        return m_kept;
    // Nobody, as far as is known without a scan (the one holder let go just
    // now, say): an ordinary probe that cannot wait for the scan shows that,
    // and takes the scan's word when it is in.
    const bool letGo = !scanIfFree && m_nobody && m_nobodyRdev == rdev && m_netOpens <= 0;
    const std::chrono::milliseconds waitFor = wait.value_or(m_scanWait);

    std::unique_lock lock(m_mutex);
    // A scan asked for already and good for this probe is waited for, not
    // asked again: one not yet begun, or one under way that began late enough.
    unsigned waitLook = 0;
    if (!scanUnderWay(rdev, minStart, &waitLook)) {
        lock.unlock();
        requestScan(rdev);
        lock.lock();
        waitLook = m_request.look;
    }
    auto ready = [&] { return m_haveResult && usable(m_result, rdev, minStart) && m_result.request.look >= waitLook; };
    const bool done = waitFor.count() < 0 ? (m_done.wait(lock, ready), true) : m_done.wait_for(lock, waitFor, ready);
    if (done) {
        keep(m_result);
        return m_kept;
    }
    // Not done yet: a "nobody" only grown old may stand in for an ordinary probe.
    if (keptFits && !scanIfFree && !m_kept.pid)
        return m_kept;
    if (letGo)
        return OpenHolders{};
    return std::nullopt;
}

void OpenHolderCache::announce(const QString &device, bool beforeExit)
{
    ++m_look;
    // The port is resolved when first announced, or else at its first probe.
    if ((!m_resolved || device != m_device) && (device.isEmpty() || !resolve(device)))
        return;
    if (!S_ISCHR(m_port.mode))
        return;
    const dev_t rdev = m_port.rdev;
    // The node is watched before the first scan begins, so that what
    // happens there from now on is seen.
    const QString real = QFile::decodeName(m_port.real);
    if (m_watch < 0 || real != m_path || m_port.nodeDev != m_nodeDev || m_port.nodeIno != m_nodeIno)
        begin(real, m_port.nodeDev, m_port.nodeIno);
    // The probe before the exit begins its own scan: one begun now could
    // miss an open made before that probe.
    if (beforeExit)
        return;
    takeResult(rdev); // a kept holder is looked at by the next probe
    if (m_valid && m_keptEpoch == m_epoch && m_rdev == rdev && m_kept.pid)
        return;
    const bool keptFits = m_valid && m_keptEpoch == m_epoch && m_rdev == rdev;
    // A kept answer that is still trusted at the next probe (asked a little
    // ahead of the end of the trust, so that the next probe finds it done).
    constexpr auto Lead = std::chrono::seconds(2);
    if (keptFits && m_now() + Lead - m_keptAt < m_trust)
        return;
    {
        const std::lock_guard lock(m_mutex);
        unsigned look = 0;
        if (scanUnderWay(rdev, 0, &look))
            return;
    }
    requestScan(rdev);
}

qint64 OpenHolderCache::flockHolder(dev_t nodeDev, ino_t nodeIno)
{
    // begin() has dropped what was kept if the node is another one now.
    if (m_flockValid && m_watch >= 0 && nodeDev == m_nodeDev && nodeIno == m_nodeIno)
        return m_flockPid;
    m_flockPid = tovanel::detail::flockHolder(nodeDev, nodeIno);
    ++m_lockTableReads;
    m_flockValid = m_watch >= 0;
    return m_flockPid;
}

namespace {

using State = PortProbe::State;

PortProbe answer(const QString &device, State state, QString reason, int error = 0, qint64 pid = 0)
{
    PortProbe probe;
    probe.device = device;
    probe.state = state;
    probe.reason = std::move(reason);
    probe.error = error;
    probe.holderPid = pid;
    return probe;
}

/// Resolves the configured name: the real path of the node it leads to and,
/// for a character device, the names the device goes by. The cache keeps
/// them while the name leads to the same node, except before a power-off
/// (`free` is ScanNow): a name made under /dev since, and a lock under it,
/// must be seen then. Without a cache they go into `*found`. Null, with
/// `*error` set, when the name leads nowhere.
const OpenHolderCache::Port *resolvePort(const QString &device, OpenHolderCache *cache, FreeAnswer free,
                                         OpenHolderCache::Port *found, int *error)
{
    const OpenHolderCache::Port *port = nullptr;
    if (cache) {
        port = cache->resolve(device, free == FreeAnswer::ScanNow);
    } else {
        const QByteArray path = QFile::encodeName(device);
        char real[PATH_MAX];
        struct stat node {};
        if (::realpath(path.constData(), real) && ::stat(real, &node) == 0) {
            *found = {QByteArray(real), node.st_dev, node.st_ino, node.st_mode, node.st_rdev, {}};
            port = found;
        }
    }
    if (!port)
        *error = errno;
    return port;
}

/// A live UUCP lock under any name the device goes by: the port is in use.
std::optional<PortProbe> lockedByUucp(const QString &device, const OpenHolderCache::Port &port,
                                      OpenHolderCache *cache, FreeAnswer free)
{
    const UucpLock lock = cache ? cache->lockHolder(port.lockNames, free == FreeAnswer::ScanNow)
                                : uucpLockHolder(port.lockNames);
    if (!lock.pid)
        return std::nullopt;
    // The first name is the node's own; the others are what the device is called in /dev.
    const bool own = lock.path.endsWith("/LCK.." + port.lockNames.value(0));
    return answer(device, State::InUse,
                  QStringLiteral("locked by pid %1 (%2%3)")
                      .arg(lock.pid)
                      .arg(QFile::decodeName(lock.path), own ? QString() : QStringLiteral(", a name of the same device")),
                  0, lock.pid);
}

/// A holder the cache found before that still has the device open, through
/// any node: the port is in use, and the probe need not open it.
std::optional<PortProbe> keptHolderStillOpen(const QString &device, dev_t rdev, OpenHolderCache *cache)
{
    if (!cache)
        return std::nullopt;
    const qint64 pid = cache->keptHolder(rdev);
    if (!pid)
        return std::nullopt;
    return answer(device, State::InUse, QStringLiteral("%1: open in pid %2").arg(device).arg(pid), 0, pid);
}

/// What the probe's own open of the node found.
struct OwnOpen {
    int error = 0;        ///< why the open failed; 0 when it succeeded
    bool terminal = false;
    bool flocked = false; ///< another program holds a flock on the node
};

/// Opens the node and closes it again: no TIOCEXCL, no writes, no line
/// settings, only the open, whether it is a terminal, and a try of the flock
/// that programs holding the port take. The cache is told of the open and
/// the close, so that it can tell them from those of other processes.
OwnOpen openAndTryLock(const QByteArray &real, dev_t nodeDev, ino_t nodeIno, OpenHolderCache *cache)
{
    if (cache)
        cache->begin(QFile::decodeName(real), nodeDev, nodeIno);
    OwnOpen own;
    UniqueFd fd(::open(real.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        own.error = errno;
        if (cache)
            cache->end(false);
        return own;
    }
    termios tio {};
    own.terminal = ::tcgetattr(fd.get(), &tio) == 0;
    // Our own lock, when we get it, goes with the close just below.
    own.flocked = own.terminal && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    fd.reset();
    if (cache)
        cache->end(true);
    return own;
}

/// The open failed or found no terminal: held exclusively (EBUSY) is in
/// use, anything else unusable.
std::optional<PortProbe> ownOpenRefused(const QString &device, const OwnOpen &own)
{
    if (own.error == EBUSY)
        return answer(device, State::InUse, device + QStringLiteral(": held exclusively (EBUSY)"), own.error);
    if (own.error)
        return answer(device, State::Unusable, device + QStringLiteral(": ") + errnoText(own.error), own.error);
    if (!own.terminal)
        return answer(device, State::Unusable, device + QStringLiteral(": not a terminal"), ENOTTY);
    return std::nullopt;
}

/// Another program's flock on the node: in use, by whom /proc/locks says.
PortProbe lockedByFlock(const QString &device, dev_t nodeDev, ino_t nodeIno, OpenHolderCache *cache)
{
    // Reading /proc/locks waits for the kernel's lock table (an RCU grace
    // period): the cache keeps the answer while the node is quiet.
    const qint64 pid = cache ? cache->flockHolder(nodeDev, nodeIno) : flockHolder(nodeDev, nodeIno);
    return answer(device, State::InUse,
                  pid ? QStringLiteral("%1: locked by pid %2 (flock)").arg(device).arg(pid)
                      : device + QStringLiteral(": locked by another program (flock)"),
                  EWOULDBLOCK, pid);
}

/// The last word: whether another process has the device open, from the
/// cache's kept scan or a new one. Free only when a scan says nobody; in use
/// while that is not known yet.
PortProbe openElsewhere(const QString &device, dev_t rdev, OpenHolderCache *cache, FreeAnswer free,
                        std::optional<std::chrono::milliseconds> wait = std::nullopt)
{
    const std::optional<OpenHolders> holders =
        cache ? cache->holders(rdev, free == FreeAnswer::ScanNow, wait) : scanOpenHolders(rdev);
    if (!holders)
        return answer(device, State::InUse, device + QStringLiteral(": not known yet whether another process has it open"));
    if (holders->pid)
        return answer(device, State::InUse, QStringLiteral("%1: open in pid %2").arg(device).arg(holders->pid), 0,
                      holders->pid);
    return answer(device, State::Free, device + QStringLiteral(": free"));
}

/// The tests of the port itself, before the look at every other process:
/// the answer when one of them decides, else nullopt with `*rdev` set.
std::optional<PortProbe> portTests(const QString &device, OpenHolderCache *cache, FreeAnswer free, dev_t *rdev)
{
    if (device.isEmpty())
        return answer(device, State::Unusable, QStringLiteral("the name names no port"));

    OpenHolderCache::Port found;
    int error = 0;
    const OpenHolderCache::Port *port = resolvePort(device, cache, free, &found, &error);
    if (!port)
        return answer(device, State::Unusable, device + QStringLiteral(": ") + errnoText(error), error);
    if (!S_ISCHR(port->mode))
        return answer(device, State::Unusable, device + QStringLiteral(": not a character device"), ENOTTY);
    if (!cache)
        found.lockNames = deviceLockNames(found.real, found.rdev);

    if (std::optional<PortProbe> locked = lockedByUucp(device, *port, cache, free)) {
        if (cache)
            cache->heldByLock(port->rdev);
        return *locked;
    }
    *rdev = port->rdev;
    if (std::optional<PortProbe> held = keptHolderStillOpen(device, *rdev, cache))
        return *held;

    const QByteArray real = port->real;
    const dev_t nodeDev = port->nodeDev;
    const ino_t nodeIno = port->nodeIno;
    const OwnOpen own = openAndTryLock(real, nodeDev, nodeIno, cache);
    if (std::optional<PortProbe> refused = ownOpenRefused(device, own))
        return *refused;
    if (own.flocked) {
        if (cache)
            cache->heldByLock(*rdev);
        return lockedByFlock(device, nodeDev, nodeIno, cache);
    }
    if (cache)
        cache->lockGone(*rdev);
    return std::nullopt;
}

} // namespace

PortProbe probeDevice(const QString &device, OpenHolderCache *cache, FreeAnswer free)
{
    if (cache)
        cache->beginProbe(free == FreeAnswer::ScanNow);
    dev_t rdev = 0;
    if (std::optional<PortProbe> decided = portTests(device, cache, free, &rdev))
        return *decided;
    return openElsewhere(device, rdev, cache, free);
}

std::optional<PortProbe> startProbeBeforeExit(const QString &device, OpenHolderCache &cache)
{
    cache.beginProbe(true);
    dev_t rdev = 0;
    if (std::optional<PortProbe> decided = portTests(device, &cache, FreeAnswer::ScanNow, &rdev))
        return decided;
    // Asks for the scan; only a scan begun at this probe is taken.
    cache.beginLook();
    if (cache.holders(rdev, true, std::chrono::milliseconds(0)))
        return openElsewhere(device, rdev, &cache, FreeAnswer::ScanNow, std::chrono::milliseconds(0));
    return std::nullopt;
}

std::optional<PortProbe> finishProbeBeforeExit(const QString &device, OpenHolderCache &cache)
{
    const OpenHolderCache::Port *port = cache.resolve(device);
    if (!port || !S_ISCHR(port->mode)) {
        dev_t rdev = 0;
        return portTests(device, &cache, FreeAnswer::ScanNow, &rdev)
            .value_or(answer(device, State::Unusable, device + QStringLiteral(": gone while it was looked at")));
    }
    const std::optional<OpenHolders> look = cache.lookIn(port->rdev);
    if (!look)
        return std::nullopt;
    // What happened while the scan ran: a lock, a flock, another device
    // behind the name; the holder it found (still there, or gone).
    dev_t rdev = 0;
    if (std::optional<PortProbe> decided = portTests(device, &cache, FreeAnswer::ScanNow, &rdev))
        return decided;
    if (look->pid)
        return answer(device, State::InUse,
                      QStringLiteral("%1: pid %2 let it go while it was looked at").arg(device).arg(look->pid), 0,
                      look->pid);
    // Opens through the node that closes made up for held nothing at the
    // end (a program that only probes the port); one more open may still.
    if (cache.openedDuringLook())
        return answer(device, State::InUse, device + QStringLiteral(": opened while it was looked at"));
    return answer(device, State::Free, device + QStringLiteral(": free"));
}

} // namespace tovanel::detail

namespace tovanel {

PortProbe probeDevice(const QString &device)
{
    return detail::probeDevice(device, nullptr);
}

} // namespace tovanel
