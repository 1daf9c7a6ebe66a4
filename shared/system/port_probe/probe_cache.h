#pragma once

// What the port probe learns and keeps from one probe to the next, and the
// rule for when a probe takes it and when it looks again.

#include "lock_files.h"
#include "open_close_ledger.h"
#include "port_resolution.h"
#include "scan_worker.h"
#include "unique_fd.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace tovanel::detail {

/// How often each of the probe's looks was taken, for benchmarks and tests.
struct ProbeCounts {
    int scans = 0;           ///< scans of every process asked for
    int scansDone = 0;       ///< of them, ended (counted on the worker's thread)
    int lockTableReads = 0;  ///< readings of /proc/locks
    int lockFolderReads = 0; ///< readings of the lock folders
    int nameWalks = 0;       ///< walks of /dev for the device's names
};

/// Holds the probe's parts (the port's resolution, the lock files, the
/// flock table, the ledger of the node's opens and closes, the scan worker)
/// and decides, step by step, whether a probe may take what an earlier one
/// learnt. The rule:
///
/// - The port's resolution stands while a stat of the configured name shows
///   the same node. The device's other names under /dev are walked for
///   again after an entry is made in a folder walked (all are watched), a
///   lock appears under a name not known to be the device's, or a lock
///   folder is replaced; so a lock under a name made since holds the port
///   from its first probe on.
/// - The lock files stand while the lock folders show the same times; the
///   pid of every lock is checked for life on every probe.
/// - A holder a scan found stands while its descriptor still leads to the
///   device, looked at on every probe; once it lets go the next probe
///   looks anew, and if it was the only one, "nobody" is known meanwhile.
/// - A scan's "nobody" stands while the node has seen no open or close but
///   the probe's own, and for `trust` at most: opens through another node of
///   the same device make no event here. The flock holder from /proc/locks
///   stands while the node is as quiet.
/// - Anything the ledger cannot account for (an event not ours, a lost
///   event, another node) ends an epoch: what was kept, and every scan
///   asked for before, no longer counts.
/// - The probe before a power-off (a decisive one) takes none of this for
///   "free": it resolves the port's names and reads the lock folders anew,
///   and its answer rests on a scan begun at that probe.
///
/// Scans run on the worker's thread. A probe that needs one waits for it at
/// most scanWait(); past that it answers from the answer kept before (a
/// "nobody" only grown old), or "nobody" when that is still what is known
/// (the one holder kept was seen to let go, or the node was only opened
/// and closed again since the last scan said nobody), or else "in use".
///
/// Built with TrustNothing, the same steps keep nothing: no watches, and
/// every probe resolves, reads the locks and /proc/locks and scans anew.
class ProbeCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// A kept "nobody" older than `trust` is scanned for again; `now` is the
    /// monotonic clock (injected by tests).
    explicit ProbeCache(std::chrono::milliseconds trust, Clock now = &std::chrono::steady_clock::now);
    struct NothingKept {};
    static constexpr NothingKept TrustNothing{};
    explicit ProbeCache(NothingKept);
    ProbeCache(const ProbeCache &) = delete;
    ProbeCache &operator=(const ProbeCache &) = delete;

    /// How long a probe waits for a scan it needs; negative: until it ends.
    void setScanWait(std::chrono::milliseconds wait) { m_scanWait = wait; }
    std::chrono::milliseconds scanWait() const { return m_scanWait; }
    /// `done` is called on the worker's thread after each scan that ends,
    /// with the worker's lock held: it must not call into the cache.
    void setScanDone(std::function<void()> done) { m_worker.setScanDone(std::move(done)); }
    ProbeCounts counts() const;

    /// The next probe (of `device`; a decisive one with `beforeExit`) is
    /// about a tick away: the port is resolved and watched now, and a scan
    /// that an ordinary probe will need starts. A decisive probe's scan is
    /// never started ahead: it must see what happened up to that probe.
    void announce(const QString &device, bool beforeExit);

    // The steps of a probe, in the order it takes them.

    /// Marks the start of a probe; with `decisive` the probe's "free" must
    /// rest on a scan begun at this probe, not before it.
    void beginProbe(bool decisive);
    /// The port `device` leads to; with `anew` resolved and its names walked
    /// for again whatever is kept. Null, with errno set, when it leads nowhere.
    const Port *resolve(const QString &device, bool anew = false);
    /// A live UUCP lock under one of `names`; with `reread` the lock folders
    /// are read again whatever is kept.
    UucpLock lockHolder(const QList<QByteArray> &names, bool reread);
    /// The kept holder, when its descriptor still leads to `rdev`; 0 else.
    qint64 keptHolder(dev_t rdev);
    /// Called before the probe's own open of the node (dev/ino) at `path`:
    /// follows that node, and takes in what happened since the last probe.
    void beforeOwnOpen(const QString &path, dev_t nodeDev, ino_t nodeIno);
    /// Called after the probe's own close (or failed open): `ownOpen` says
    /// whether our open succeeded, so that exactly one open and one close
    /// event are ours.
    void afterOwnClose(bool ownOpen);
    /// The pid holding a flock on the node (dev/ino), 0 when none is listed.
    qint64 flockHolder(dev_t nodeDev, ino_t nodeIno);
    /// The probe found the port held by a lock (UUCP or flock), without a
    /// scan; and, on a later probe, found no lock any more. When nothing
    /// but closes happened on the node in between, the holder is taken to
    /// have let go, as when a kept holder does.
    void heldByLock(dev_t rdev);
    void lockGone(dev_t rdev);
    /// The holders of `rdev`, kept or from a new scan; with `scanIfFree` a
    /// kept "nobody" is never given, only that of a scan begun at this
    /// probe. nullopt when the scan did not end within `wait` (by default
    /// scanWait()) and nothing known may stand for it.
    std::optional<OpenHolders> holders(dev_t rdev, bool scanIfFree,
                                       std::optional<std::chrono::milliseconds> wait = std::nullopt);

    // The decisive probe that does not wait for its scan.

    /// From now on, opens and closes of the node by others are counted, for
    /// openedDuringLook(): the decisive probe's scan is about to be asked for.
    void beginLook() { m_ledger.beginLook(); }
    /// The answer of the scan the decisive probe under way rests on (for
    /// `rdev`), once it is in. When none is asked for or under way that
    /// could be (something on the node ended the epoch), one is asked now.
    std::optional<OpenHolders> lookIn(dev_t rdev);
    /// More opens of the node by others than closes since beginLook().
    bool openedDuringLook() const { return m_ledger.openedDuringLook(); }

private:
    ProbeCache(std::chrono::milliseconds trust, Clock now, bool keeps);

    /// Whether a kept answer is of the epoch under way and about `rdev`.
    bool keptFits(dev_t rdev) const;
    /// Whether a scan asked for at `scan.at` is still trusted, `ahead` from now.
    bool trusted(const ScanWorker::Request &scan, std::chrono::milliseconds ahead = {}) const;
    /// Whether a scan asked for or under way will do for the probe now
    /// (begun at the look `minStart` or later): the look it was asked in.
    std::optional<unsigned> scanUnderWay(const ScanWorker::Snapshot &now, dev_t rdev, unsigned minStart) const;
    bool usable(const ScanWorker::Result &result, dev_t rdev, unsigned minStart) const;
    void requestScan(dev_t rdev);
    /// Takes in a finished scan of `rdev` newer than the kept one.
    void takeResult(dev_t rdev);
    void keep(const ScanWorker::Result &result);
    /// Forgets the kept answers: anything may have changed unseen.
    void drop();
    void nobodyKnown(bool nobody, dev_t rdev);
    /// Takes in the queued events: the node's opens and closes go to the
    /// ledger; an entry made where a name of the device or a lock under
    /// one may appear marks the names for a new walk.
    void readEvents();
    /// Takes in what the ledger heard beyond `ownOpens` opens and closes of ours.
    void settleEvents(int ownOpens);

    const std::chrono::milliseconds m_trust;
    const bool m_keeps; ///< false: nothing learnt is taken by a later probe
    Clock m_now;
    std::chrono::milliseconds m_scanWait{-1};
    UniqueFd m_inotify; ///< one queue for the node and every folder watched

    // Looks (probes and announcements) and epochs, on the probe's thread.
    std::atomic<unsigned> m_look{0}; ///< read by the worker as it begins a scan
    unsigned m_epoch = 1;
    unsigned m_minStart = 0;    ///< for the probe under way: the earliest look its scan may begin in
    unsigned m_drainedLook = 0; ///< the look in which the events were last read

    OpenCloseLedger m_ledger;
    LockFiles m_locks;
    PortResolution m_port;
    FlockTable m_flocks;
    ScanWorker m_worker; ///< after m_look, which its thread reads: it ends first

    /// The last scan's answer taken in, while it stands.
    std::optional<ScanWorker::Result> m_kept;
    /// What is known without a scan: the last scan found nobody, or the one
    /// holder known let go since, and the node has seen no more opens by
    /// others than closes since then (a program that only probes the port
    /// opens and closes it again). While that holds, an ordinary probe whose
    /// scan is not done takes "nobody".
    std::optional<dev_t> m_nobodyOn;
    std::optional<dev_t> m_heldByLockOn; ///< the last probe found a lock, and no scan was made for it
    bool m_foreignOpen = false; ///< the probe under way read an open (or worse) not its own
};

} // namespace tovanel::detail
