#pragma once

// Internal to the Linux services: the port probe and the cache that keeps
// its scan of other processes cheap.

#include "system_services.h"

#include <QString>

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace tovanel::detail {

/// Who, other than this process, has a device open, as found in /proc/<pid>/fd.
struct OpenHolders {
    qint64 pid = 0;       ///< the first holder found, 0 for none
    int processes = 0;    ///< how many processes hold it
};

/// Scans every process whose fd table we may read for an open file on the
/// character device `rdev`. This process is left out.
OpenHolders scanOpenHolders(dev_t rdev);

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
class OpenHolderCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// A kept answer older than `trust` is scanned again; `now` is the
    /// monotonic clock (injected by tests).
    explicit OpenHolderCache(std::chrono::milliseconds trust, Clock now = &std::chrono::steady_clock::now);
    ~OpenHolderCache();
    OpenHolderCache(const OpenHolderCache &) = delete;
    OpenHolderCache &operator=(const OpenHolderCache &) = delete;

    /// Called before the probe's own open: follows the device `path`
    /// (dev/ino of the node), and takes in what happened since the last probe.
    void begin(const QString &path, dev_t nodeDev, ino_t nodeIno);
    /// Called after the probe's own close (or failed open): `ownOpen` says
    /// whether our open succeeded, so that exactly one open and one close
    /// event are ours.
    void end(bool ownOpen);
    /// The holders of `rdev`, from the kept result or a new scan; with
    /// `scanIfFree` a kept "nobody" is never given, only a new scan's.
    OpenHolders holders(dev_t rdev, bool scanIfFree);

    /// The pid that holds a flock on the node (dev/ino), 0 when none is
    /// listed: kept from the last reading of /proc/locks until an event on
    /// the node that was not ours (the holder's close above all).
    qint64 flockHolder(dev_t nodeDev, ino_t nodeIno);

    /// Full scans done so far (for benchmarks and tests).
    int scans() const { return m_scans; }
    /// Readings of /proc/locks done so far (for tests).
    int lockTableReads() const { return m_lockTableReads; }

private:
    void drop();
    int readEvents(int *opens, int *closes);

    std::chrono::milliseconds m_trust;
    Clock m_now;
    std::chrono::steady_clock::time_point m_scannedAt;
    int m_inotify = -1;
    int m_watch = -1;
    QString m_path;
    dev_t m_nodeDev = 0;
    ino_t m_nodeIno = 0;
    bool m_valid = false;
    dev_t m_rdev = 0;
    OpenHolders m_kept;
    int m_scans = 0;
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

} // namespace tovanel::detail
