#include "port_probe.h"
#include "linux_services.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tovanel::detail {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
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

/// A live UUCP lock on the device held by another process: its pid and file.
qint64 uucpLockHolder(const QByteArray &realPath, QByteArray *lockPath)
{
    const QByteArray name = "LCK.." + lockName(realPath);
    const pid_t self = ::getpid();
    char seen[PATH_MAX] = {};
    for (const char *dir : {"/run/lock", "/var/lock"}) {
        char real[PATH_MAX];
        if (!::realpath(dir, real) || std::strcmp(real, seen) == 0)
            continue; // /var/lock is as a rule a link to /run/lock
        std::strcpy(seen, real);
        const QByteArray path = QByteArray(real) + '/' + name;
        const qint64 pid = lockFilePid(path);
        // A dead pid is a stale lock: ignored, and left for its owner's kind to clean.
        if (pid > 0 && pid != self && processIsAlive(pid)) {
            *lockPath = path;
            return pid;
        }
    }
    return 0;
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

OpenHolders scanOpenHolders(dev_t rdev)
{
    OpenHolders found;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return found;
    DIR *processes = ::fdopendir(proc);
    if (!processes) {
        ::close(proc);
        return found;
    }
    char self[16];
    std::snprintf(self, sizeof self, "%d", int(::getpid()));
    char fdPath[sizeof(dirent::d_name) + 4];
    while (const dirent *process = ::readdir(processes)) {
        if (!isDecimal(process->d_name) || std::strcmp(process->d_name, self) == 0)
            continue;
        std::snprintf(fdPath, sizeof fdPath, "%s/fd", process->d_name);
        // Another user's table is not ours to read (EACCES); it is skipped.
        const int fdDir = ::openat(proc, fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0)
            continue;
        DIR *fds = ::fdopendir(fdDir);
        if (!fds) {
            ::close(fdDir);
            continue;
        }
        bool holds = false;
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat st {};
            // Follows the fd's link to the open file itself.
            if (::fstatat(fdDir, fd->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) {
            if (!found.pid)
                found.pid = std::strtoll(process->d_name, nullptr, 10);
            ++found.processes;
        }
    }
    ::closedir(processes);
    return found;
}

OpenHolderCache::OpenHolderCache(std::chrono::milliseconds trust, Clock now)
    : m_trust(trust)
    , m_now(std::move(now))
{
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

OpenHolderCache::~OpenHolderCache()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void OpenHolderCache::drop()
{
    m_valid = false;
    m_flockValid = false;
}

int OpenHolderCache::readEvents(int *opens, int *closes)
{
    int others = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // What is left of a watch removed before (its IN_IGNORED above all).
            if (event->wd != m_watch && !(event->mask & IN_Q_OVERFLOW))
                continue;
            if (event->mask & IN_OPEN)
                ++*opens;
            else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                ++*closes;
            else
                ++others; // overflow, the node deleted or moved, the watch gone
            if (event->mask & IN_IGNORED)
                m_watch = -1;
        }
    }
    return others;
}

void OpenHolderCache::begin(const QString &path, dev_t nodeDev, ino_t nodeIno)
{
    if (m_inotify < 0) {
        drop();
        return;
    }
    int opens = 0, closes = 0;
    if (readEvents(&opens, &closes) || opens || closes)
        drop();
    if (m_watch >= 0 && path == m_path && nodeDev == m_nodeDev && nodeIno == m_nodeIno)
        return;
    if (m_watch >= 0)
        ::inotify_rm_watch(m_inotify, m_watch);
    drop();
    m_path = path;
    m_nodeDev = nodeDev;
    m_nodeIno = nodeIno;
    m_watch = ::inotify_add_watch(m_inotify, QFile::encodeName(path).constData(),
                                  IN_OPEN | IN_CLOSE | IN_DELETE_SELF | IN_MOVE_SELF);
    // The removal of the old watch may have queued its IN_IGNORED.
    readEvents(&opens, &closes);
}

void OpenHolderCache::end(bool ownOpen)
{
    if (m_inotify < 0 || m_watch < 0) {
        drop();
        return;
    }
    int opens = 0, closes = 0;
    const int others = readEvents(&opens, &closes);
    const int mine = ownOpen ? 1 : 0;
    if (others || opens != mine || closes != mine)
        drop();
}

OpenHolders OpenHolderCache::holders(dev_t rdev, bool scanIfFree)
{
    const auto now = m_now();
    if (m_valid && rdev == m_rdev && m_watch >= 0 && now - m_scannedAt < m_trust && !(scanIfFree && !m_kept.pid))
        return m_kept;
    m_kept = scanOpenHolders(rdev);
    ++m_scans;
    m_scannedAt = now;
    m_rdev = rdev;
    m_valid = m_watch >= 0;
    return m_kept;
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

PortProbe probeDevice(const QString &device, OpenHolderCache *cache, FreeAnswer free)
{
    PortProbe probe;
    probe.device = device;
    auto result = [&probe](PortProbe::State state, QString reason, int error = 0, qint64 pid = 0) {
        probe.state = state;
        probe.reason = std::move(reason);
        probe.error = error;
        probe.holderPid = pid;
        return probe;
    };
    if (device.isEmpty())
        return result(PortProbe::State::Unusable, QStringLiteral("the name names no port"));

    const QByteArray path = QFile::encodeName(device);
    char real[PATH_MAX];
    if (!::realpath(path.constData(), real)) {
        const int error = errno;
        return result(PortProbe::State::Unusable, device + QStringLiteral(": ") + errnoText(error), error);
    }
    struct stat node {};
    if (::stat(real, &node) != 0) {
        const int error = errno;
        return result(PortProbe::State::Unusable, device + QStringLiteral(": ") + errnoText(error), error);
    }
    if (!S_ISCHR(node.st_mode))
        return result(PortProbe::State::Unusable, device + QStringLiteral(": not a character device"), ENOTTY);

    QByteArray lockPath;
    if (const qint64 pid = uucpLockHolder(QByteArray(real), &lockPath))
        return result(PortProbe::State::InUse,
                      QStringLiteral("locked by pid %1 (%2)").arg(pid).arg(QFile::decodeName(lockPath)), 0, pid);

    if (cache)
        cache->begin(QFile::decodeName(real), node.st_dev, node.st_ino);

    // No TIOCEXCL, no writes, no line settings: only open, try the lock, close.
    const int fd = ::open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (cache)
            cache->end(false);
        if (error == EBUSY)
            return result(PortProbe::State::InUse, device + QStringLiteral(": held exclusively (EBUSY)"), error);
        return result(PortProbe::State::Unusable, device + QStringLiteral(": ") + errnoText(error), error);
    }
    termios tio {};
    const bool terminal = ::tcgetattr(fd, &tio) == 0;
    bool flocked = false;
    if (terminal) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            flocked = errno == EWOULDBLOCK;
    }
    const dev_t rdev = node.st_rdev;
    ::close(fd);
    if (cache)
        cache->end(true);

    if (!terminal)
        return result(PortProbe::State::Unusable, device + QStringLiteral(": not a terminal"), ENOTTY);
    if (flocked) {
        // Reading /proc/locks waits for the kernel's lock table (an RCU
        // grace period): the cache keeps the answer while the node is quiet.
        const qint64 pid =
            cache ? cache->flockHolder(node.st_dev, node.st_ino) : flockHolder(node.st_dev, node.st_ino);
        return result(PortProbe::State::InUse,
                      pid ? QStringLiteral("%1: locked by pid %2 (flock)").arg(device).arg(pid)
                          : device + QStringLiteral(": locked by another program (flock)"),
                      EWOULDBLOCK, pid);
    }

    const OpenHolders holders =
        cache ? cache->holders(rdev, free == FreeAnswer::ScanNow) : scanOpenHolders(rdev);
    if (holders.pid)
        return result(PortProbe::State::InUse, QStringLiteral("%1: open in pid %2").arg(device).arg(holders.pid), 0,
                      holders.pid);
    return result(PortProbe::State::Free, device + QStringLiteral(": free"));
}

} // namespace tovanel::detail

namespace tovanel {

PortProbe probeDevice(const QString &device)
{
    return detail::probeDevice(device, nullptr);
}

} // namespace tovanel
