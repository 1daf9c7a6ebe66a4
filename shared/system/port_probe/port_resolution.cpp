#include "port_resolution.h"

#include "folder_events.h"
#include "unique_fd.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tovanel::detail {

namespace {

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
    if (watches->inotify < 0) {
        watches->complete = false;
        return;
    }
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC)
        return;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", dirFd);
    const int watch = ::inotify_add_watch(watches->inotify, path, FolderEvents);
    if (watch < 0)
        watches->complete = false;
    else if (std::find(watches->watches.begin(), watches->watches.end(), watch) == watches->watches.end())
        watches->watches.push_back(watch);
}

void walkDevices(UniqueFd dirFd, const QByteArray &prefix, dev_t rdev, int depth, QList<QByteArray> *names,
                 FolderWatches *watches)
{
    // Watched before it is read: what is made after the read makes an event.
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

/// The lock names (lockdev's, "ttyS0", "serial_by-id_…") of a device: that of
/// its real path first, then that of every name under /dev, node or symbolic
/// link, that stands for the character device `rdev`.
QList<QByteArray> walkDeviceNames(const QByteArray &realPath, dev_t rdev, FolderWatches *watches)
{
    QList<QByteArray> names{lockName(realPath)};
    UniqueFd dev(::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dev.valid())
        walkDevices(std::move(dev), QByteArray(), rdev, 0, &names, watches);
    else
        watches->complete = false;
    return names;
}

} // namespace

PortResolution::PortResolution(int inotify, std::function<bool(int watch)> sharedWatch)
    : m_inotify(inotify)
    , m_sharedWatch(std::move(sharedWatch))
{
}

bool PortResolution::look(const QString &device, struct stat *node)
{
    // The name is the same on every tick: it is encoded once.
    if (device != m_lookedName) {
        m_lookedName = device;
        m_lookedPath = QFile::encodeName(device);
    }
    if (::stat(m_lookedPath.constData(), node) == 0)
        return true;
    m_resolved = false;
    return false;
}

const Port *PortResolution::resolve(const QString &device, const struct stat &node, bool anew)
{
    if (!anew && m_resolved && device == m_device && node.st_dev == m_port.nodeDev && node.st_ino == m_port.nodeIno
        && node.st_rdev == m_port.rdev && (node.st_mode & S_IFMT) == (m_port.mode & S_IFMT)) {
        if (S_ISCHR(m_port.mode) && (m_namesStale || !m_namesWatched))
            walkNames();
        return &m_port;
    }
    m_resolved = false;
    char real[PATH_MAX];
    struct stat st {};
    if (!::realpath(QFile::encodeName(device).constData(), real) || ::stat(real, &st) != 0)
        return nullptr;
    m_port = Port{QByteArray(real), st.st_dev, st.st_ino, st.st_mode, st.st_rdev, {}};
    if (S_ISCHR(st.st_mode))
        walkNames();
    m_device = device;
    m_resolved = true;
    return &m_port;
}

void PortResolution::walkNames()
{
    // Cleared first: an entry made while the walk runs makes the next probe walk again.
    m_namesStale = false;
    FolderWatches watches;
    watches.inotify = m_inotify;
    m_port.lockNames = walkDeviceNames(m_port.real, m_port.rdev, &watches);
    ++m_walks;
    // The folders no longer walked (covered by a mount, moved deeper) are let go.
    for (const int watch : m_watches) {
        const bool kept = std::find(watches.watches.begin(), watches.watches.end(), watch) != watches.watches.end();
        if (!kept && !m_sharedWatch(watch))
            ::inotify_rm_watch(m_inotify, watch);
    }
    m_watches = std::move(watches.watches);
    // Without a watch on every folder, every probe walks again.
    m_namesWatched = m_inotify >= 0 && watches.complete;
}

void PortResolution::folderEvent(const inotify_event &event)
{
    const auto named = std::find(m_watches.begin(), m_watches.end(), event.wd);
    if (named == m_watches.end())
        return;
    // A name made in /dev may be one of the device's; a folder gone may
    // have been replaced by one not watched yet.
    if (event.mask & (IN_CREATE | IN_MOVED_TO | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
        m_namesStale = true;
    if (event.mask & IN_IGNORED)
        m_watches.erase(named);
}

} // namespace tovanel::detail
