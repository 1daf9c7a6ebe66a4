#pragma once

// The locks other programs take on a port: UUCP lock files in the lock
// folders, and flocks on the node as /proc/locks lists them.

#include <QByteArray>
#include <QList>

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

struct inotify_event;

namespace tovanel::detail {

/// A UUCP lock file of the device that names a living process other than
/// this one: its path and pid.
struct UucpLock {
    QByteArray path;
    qint64 pid = 0;
};

/// The UUCP lock files under the device's names in /run/lock and
/// /var/lock, kept as last read. The folders are read again when their
/// times or identity change (and, while a folder changed within its
/// clock's last step, on every look); the pid of every lock kept is
/// checked for life on every look.
class LockFiles {
public:
    /// `inotify` is the shared queue the lock folders are watched on, for
    /// locks under names the device is not known by yet (-1 for none).
    explicit LockFiles(int inotify);

    /// The first live lock under one of `names`, from the kept reading or,
    /// when the folders changed (or with `reread`), a new one.
    UucpLock holder(const QList<QByteArray> &names, bool reread);

    /// Takes an event read from the shared queue. True when it was on a
    /// lock folder and says that the device's names should be looked for
    /// again: a lock made under a name not among `names`, or the folder gone.
    bool folderEvent(const inotify_event &event, const QList<QByteArray> &names);
    bool watches(int watch) const;
    /// A lock folder was replaced since it was first watched: its locks may
    /// stand under names not looked for. Cleared by the call.
    bool takeNewFolder();

    int reads() const { return m_reads; }

private:
    void watchFolder(int i, const struct stat *folder);

    int m_inotify;
    struct Folder {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtime{};
    };
    Folder m_folders[2]; ///< as last read
    struct FolderWatch {
        int watch = -1;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    FolderWatch m_watches[2];
    bool m_newFolder = false;
    bool m_read = false;
    bool m_young = false; ///< a folder changed within the last second when read
    QList<QByteArray> m_names;
    std::vector<UucpLock> m_locks; ///< every lock file found, live or stale
    int m_reads = 0;
};

/// The pid holding a flock on the node (dev/ino) as /proc/locks lists it,
/// kept from one look to the next while the caller says it may be.
/// Reading /proc/locks waits for the kernel's lock table (an RCU grace
/// period), so it is spared while the node is quiet.
class FlockTable {
public:
    /// 0 when none is listed. With `mayKeep` the last reading stands and is
    /// kept for the next look; else the table is read and nothing kept.
    qint64 holder(dev_t nodeDev, ino_t nodeIno, bool mayKeep);
    void forget() { m_kept = false; }
    int reads() const { return m_reads; }

private:
    bool m_kept = false;
    qint64 m_pid = 0;
    int m_reads = 0;
};

} // namespace tovanel::detail
