#pragma once

// The port probe of the Linux services (tovanel::probeDevice) and, internal
// to them, the cache that keeps its scan of other processes cheap.

#include "system_services.h"
#include "unique_fd.h"

#include <QString>

#include <optional>

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <vector>

struct inotify_event;

namespace tovanel::detail {

/// Who, other than this process, has a device open, as found in /proc/<pid>/fd.
struct OpenHolders {
    qint64 pid = 0;       ///< the first holder found, 0 for none
    int fd = -1;          ///< the first holder's descriptor on the device
    int processes = 0;    ///< how many processes hold it
};

/// Scans every process whose fd table we may read for an open file on the
/// character device `rdev`. This process is left out. A set `stop` ends the
/// scan early (its answer is then of no use).
OpenHolders scanOpenHolders(dev_t rdev, const std::atomic<bool> *stop = nullptr);

/// The lock names (lockdev's, "ttyS0", "serial_by-id_…") of a device: that of
/// its real path first, then that of every name under /dev, node or symbolic
/// link, that stands for the character device `rdev`.
QList<QByteArray> deviceLockNames(const QByteArray &realPath, dev_t rdev);

/// A UUCP lock file of the device that names a living process other than
/// this one: its path and pid, the first found.
struct UucpLock {
    QByteArray path;
    qint64 pid = 0;
};
UucpLock uucpLockHolder(const QList<QByteArray> &names);

/// Keeps the result of the last scan of a device and learns from the
/// kernel (inotify on the device node) when any process opens or closes it,
/// so that probes of an unchanged port skip the scan. Anything it cannot
/// account for (an event it did not cause, a lost event, a changed device)
/// drops the kept result, and the next probe scans again.
///
/// The events belong to the node, not to the device number: an open or a
/// close through a second node of the same device (a private mknod, another
/// container's /dev) makes none here. So a kept answer is trusted for a
/// bounded time only, and a caller about to act on "free" asks for a scan
/// (FreeAnswer::ScanNow). Holders that pass or inherit an open file make no
/// event, but the device then stays open all the same; only the holder's pid
/// in the reason may be out of date.
///
/// A kept holder is looked at on every probe (does its descriptor still lead
/// to the device?), whichever node it opened: once it lets go, the next probe
/// looks anew. The same goes for the UUCP locks: the lock folders are read
/// again when they change, and every lock found is checked for a living pid
/// on every probe.
///
/// The resolved port (its real path, the names the device goes by in /dev,
/// for its lock files) is kept while a stat of the configured path shows the
/// same node. The folders of /dev walked for the names are watched for new
/// entries, and so are the lock folders for a lock under a name not known
/// to be the device's: after either the next probe walks /dev again, so that
/// a lock under a name made since holds the port from its first probe on.
/// Without a watch on every folder walked, every probe walks.
///
/// Scans run on a thread of their own. A probe that needs one waits for it
/// at most scanWait(); past that it answers from the answer kept before (a
/// "nobody" only grown old), or "nobody" when that is still what is known
/// (the one holder kept was seen to let go, or the node was only opened and
/// closed again since the last scan said nobody), or else "in use". The
/// probe before a power-off never takes a
/// "free" on doubt: it rests on a scan begun at that probe, and it need not
/// wait for it (startProbeBeforeExit, finishProbeBeforeExit).
class OpenHolderCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// A kept answer older than `trust` is scanned again; `now` is the
    /// monotonic clock (injected by tests).
    explicit OpenHolderCache(std::chrono::milliseconds trust, Clock now = &std::chrono::steady_clock::now);
    ~OpenHolderCache();
    OpenHolderCache(const OpenHolderCache &) = delete;
    OpenHolderCache &operator=(const OpenHolderCache &) = delete;

    /// How long a probe waits for a scan it needs; negative: until it ends.
    void setScanWait(std::chrono::milliseconds wait) { m_scanWait = wait; }
    std::chrono::milliseconds scanWait() const { return m_scanWait; }

    /// The next probe (of `device`; a decisive one with `beforeExit`) is
    /// about a tick away: the port is resolved and watched now, and a scan
    /// that an ordinary probe will need starts. A decisive probe's scan is
    /// never started ahead: it must see what happened up to that probe.
    void announce(const QString &device, bool beforeExit);

    /// Marks the start of a probe; with `decisive` the probe's "free" must
    /// rest on a scan begun at this probe, not before it.
    void beginProbe(bool decisive);

    /// The answer of the scan the decisive probe under way rests on (for
    /// the device `rdev`), once it is in. When none is asked for or under
    /// way that could be (something on the node ended the epoch), one is
    /// asked for now.
    std::optional<OpenHolders> lookIn(dev_t rdev);
    /// From now on, opens and closes of the node by others are counted, for
    /// openedDuringLook(): the decisive probe's scan is about to be asked for.
    void beginLook();
    /// More opens of the node by others than closes since beginLook(): a
    /// process opened it while the scan ran and may hold it still. Events
    /// that say nothing of opens (lost ones, the node moved) count as opens.
    bool openedDuringLook() const { return m_lookOpens > m_lookCloses; }

    /// The probe found the port held by a lock (UUCP or flock), without a
    /// scan; and, on a later probe, found no lock any more. When nothing
    /// but closes happened on the node in between, the holder is taken to
    /// have let go, as when a kept holder does.
    void heldByLock(dev_t rdev);
    void lockGone(dev_t rdev);

    /// `done` is called on the worker's thread after each scan that ends,
    /// with the cache's lock held: it must not call into the cache.
    void setScanDone(std::function<void()> done);

    /// The kept resolution of `device`: stats it, and resolves it again only
    /// when the node it leads to is another one, or with `anew` (then the
    /// device's names under /dev are looked for again too). Null, with errno
    /// set, when the path leads nowhere.
    struct Port {
        QByteArray real;          ///< the real path of the node
        dev_t nodeDev = 0;
        ino_t nodeIno = 0;
        mode_t mode = 0;
        dev_t rdev = 0;
        QList<QByteArray> lockNames; ///< empty unless a character device
    };
    const Port *resolve(const QString &device, bool anew = false);

    /// A live UUCP lock on the port's names, from the kept reading of the
    /// lock folders (read again once they change, or with `reread`).
    UucpLock lockHolder(const QList<QByteArray> &names, bool reread);

    /// The kept holder, when its descriptor still leads to `rdev`; 0 else.
    qint64 keptHolder(dev_t rdev);

    /// Called before the probe's own open: follows the device `path`
    /// (dev/ino of the node), and takes in what happened since the last probe.
    void begin(const QString &path, dev_t nodeDev, ino_t nodeIno);
    /// Called after the probe's own close (or failed open): `ownOpen` says
    /// whether our open succeeded, so that exactly one open and one close
    /// event are ours.
    void end(bool ownOpen);
    /// The holders of `rdev`, from the kept result or a new scan; with
    /// `scanIfFree` a kept "nobody" is never given, only a new scan's.
    /// nullopt when the scan did not end within `wait` (by default
    /// scanWait()) and nothing kept may stand for it.
    std::optional<OpenHolders> holders(dev_t rdev, bool scanIfFree,
                                       std::optional<std::chrono::milliseconds> wait = std::nullopt);

    /// The pid that holds a flock on the node (dev/ino), 0 when none is
    /// listed: kept from the last reading of /proc/locks until an event on
    /// the node that was not ours (the holder's close above all).
    qint64 flockHolder(dev_t nodeDev, ino_t nodeIno);

    /// Full scans asked for so far (for benchmarks and tests).
    int scans() const { return m_scans; }
    /// Full scans ended so far (for benchmarks and tests; any thread).
    int scansDone() const { return m_scansDone.load(); }
    /// Readings of /proc/locks done so far (for tests).
    int lockTableReads() const { return m_lockTableReads; }
    /// Readings of the lock folders done so far (for tests).
    int lockFolderReads() const { return m_lockFolderReads; }
    /// Walks of /dev for the device's names done so far (for tests).
    int nameWalks() const { return m_nameWalks; }

private:
    /// A scan asked of the worker: for which device, when, in which epoch
    /// (an epoch ends whenever something may have changed unseen), and in
    /// which look (probe or announcement) it was asked.
    struct ScanRequest {
        dev_t rdev = 0;
        std::chrono::steady_clock::time_point at;
        unsigned epoch = 0;
        unsigned look = 0;
        unsigned startLook = 0; ///< the look under way when the worker began it
    };
    struct ScanResult {
        ScanRequest request;
        OpenHolders holders;
    };

    void drop();
    /// Takes in the queued events: the node's opens and closes (and what
    /// else happened to it) are counted for begin() and end(); an entry made
    /// where a name of the device or a lock under one may appear marks the
    /// names for a new walk.
    void readEvents();
    void folderEvent(const ::inotify_event &event);
    void clearEvents();
    /// Looks for the device's names under /dev again, watching every folder read.
    void walkNames();
    void watchLockFolder(int i, const struct stat *folder);
    /// Takes in the events on the node since the last look at them.
    void takeEvents(int others, int opens, int closes, int ownOpens);
    void requestScan(dev_t rdev);
    /// Whether a scan asked for or under way will do for the probe now
    /// (started at `minStart` or later).
    bool scanUnderWay(dev_t rdev, unsigned minStart, unsigned *look) const;
    /// Takes in a finished scan of `rdev` newer than the kept one.
    void takeResult(dev_t rdev);
    void keep(const ScanResult &result);
    void nobodyKnown(bool nobody, dev_t rdev);
    bool usable(const ScanResult &result, dev_t rdev, unsigned minStart) const;
    void work();

    std::chrono::milliseconds m_trust;
    Clock m_now;
    std::chrono::milliseconds m_scanWait{-1};
    UniqueFd m_inotify;
    int m_watch = -1;
    QString m_path;
    dev_t m_nodeDev = 0;
    ino_t m_nodeIno = 0;
    bool m_valid = false;
    dev_t m_rdev = 0;
    OpenHolders m_kept;
    std::chrono::steady_clock::time_point m_keptAt;
    unsigned m_keptEpoch = 0;
    unsigned m_keptLook = 0;
    unsigned m_keptStart = 0;
    int m_scans = 0;
    std::atomic<int> m_scansDone{0};
    /// What is known without a scan: the last scan found nobody, or the
    /// one holder known let go since, and the node has seen no more opens
    /// by others than closes since then (a program that only probes the
    /// port opens and closes it again). While that holds, an ordinary probe
    /// whose scan is not done takes "nobody".
    bool m_nobody = false;
    dev_t m_nobodyRdev = 0;
    int m_netOpens = 0;
    bool m_lockHeld = false; ///< the last probe found a lock, and no scan was made for it
    dev_t m_lockHeldRdev = 0;
    bool m_foreignOpen = false; ///< the probe under way read an open (or worse) not its own
    int m_lookOpens = 0;  ///< opens by others since beginLook(), and events of any other kind
    int m_lookCloses = 0; ///< closes by others since beginLook()

    // Looks and epochs (the probe's thread only).
    unsigned m_epoch = 1;
    std::atomic<unsigned> m_look{0}; ///< read by the worker as it begins a scan
    unsigned m_lastProbeLook = 0;    ///< the look of the probe under way, or of the last one
    unsigned m_minStart = 0;         ///< for the probe under way: the earliest look its scan may begin in

    // Events of the node read but not yet accounted for by begin() or end().
    int m_eventOpens = 0;
    int m_eventCloses = 0;
    int m_eventOthers = 0;
    unsigned m_drainedLook = 0; ///< the look in which the events were last read

    // The resolved port.
    QString m_device;
    bool m_resolved = false;
    Port m_port;
    std::vector<int> m_nameWatches; ///< the folders of /dev walked for the names
    bool m_namesWatched = false;    ///< every one of them is watched
    bool m_namesStale = false;      ///< an entry was made since the walk
    int m_nameWalks = 0;

    // The lock folders as last read.
    struct LockFolder {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtime{};
    };
    LockFolder m_lockFolders[2];
    struct LockFolderWatch {
        int watch = -1;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    LockFolderWatch m_lockWatches[2];
    bool m_locksRead = false;
    bool m_locksYoung = false;
    QList<QByteArray> m_lockNames;
    std::vector<UucpLock> m_locks; ///< every lock file found, live or stale
    int m_lockFolderReads = 0;

    // The worker and what passes between it and the probes.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    bool m_pending = false;
    ScanRequest m_request;
    bool m_busy = false;
    ScanRequest m_running;
    bool m_haveResult = false;
    ScanResult m_result;
    std::atomic<bool> m_stop{false};
    /// Ends the scan under way early: set when the cache ends, or when a
    /// decisive probe cannot use the scan that runs.
    std::atomic<bool> m_abort{false};
    std::function<void()> m_scanDone;
    std::thread m_worker;
    bool m_flockValid = false;
    qint64 m_flockPid = 0;
    int m_lockTableReads = 0;
};

/// Whether a free answer may come from the kept scan.
enum class FreeAnswer {
    MayBeKept, ///< the watch's ordinary probe
    ScanNow,   ///< the caller acts on "free" at once (ends the session)
};

/// The probe proper. With a cache, the scan of other processes is skipped
/// while nothing opened or closed the device and the kept answer is recent.
PortProbe probeDevice(const QString &device, OpenHolderCache *cache, FreeAnswer free = FreeAnswer::MayBeKept);

/// The probe before a power-off (FreeAnswer::ScanNow) without the wait:
/// its scan of other processes begins now, on the cache's thread. The
/// answer when the port's own tests decide (held, locked, gone), else
/// nullopt, and finishProbeBeforeExit() answers once the scan is in.
std::optional<PortProbe> startProbeBeforeExit(const QString &device, OpenHolderCache &cache);
/// nullopt while the scan runs; then the port's own tests once more (a
/// lock, a flock or an open on the node taken during the scan counts) and
/// the scan's answer.
std::optional<PortProbe> finishProbeBeforeExit(const QString &device, OpenHolderCache &cache);

} // namespace tovanel::detail

namespace tovanel {

/// Probes a device path (see SystemServices::ProbeCommPort).
PortProbe probeDevice(const QString &device);

} // namespace tovanel
