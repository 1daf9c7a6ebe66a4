#pragma once

// The scan of every process's open files for one device, and the thread the
// port probe runs it on.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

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

/// Whether `holder`'s descriptor still leads to the device `rdev`, through
/// whichever node it was opened.
bool stillHolds(const OpenHolders &holder, dev_t rdev);

/// Runs scans one at a time on a thread of its own, started with the first
/// scan asked for. Each scan carries the stamps its asker gave it (the
/// epoch, the look it was asked in) and the look under way when it began,
/// so that the asker can tell which answer may stand for a probe; which
/// one does is the asker's rule, not the worker's.
class ScanWorker {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Request {
        dev_t rdev = 0;
        TimePoint at;           ///< when it was asked for
        unsigned epoch = 0;     ///< the asker's epoch then
        unsigned look = 0;      ///< the look it was asked in
        unsigned startLook = 0; ///< the look under way when the worker began it
    };
    struct Result {
        Request request;
        OpenHolders holders;
    };
    /// What is asked, running and done, all seen at one moment.
    struct Snapshot {
        std::optional<Request> pending; ///< asked for, not begun
        std::optional<Request> running;
        std::optional<Result> last;     ///< the last scan that ended
    };

    /// `look` is the asker's look counter, read as each scan begins.
    explicit ScanWorker(const std::atomic<unsigned> &look);
    ~ScanWorker();
    ScanWorker(const ScanWorker &) = delete;
    ScanWorker &operator=(const ScanWorker &) = delete;

    /// Asks for a scan. One asked for and not begun gives way to it; one
    /// running for another epoch or device, or begun before the look
    /// `minStart`, is of no use to it and ends early.
    void ask(const Request &request, unsigned minStart);
    Snapshot snapshot() const;
    /// The last scan that ended, once it `fits`: waits for it at most `wait`
    /// (negative: until it comes).
    std::optional<Result> await(const std::function<bool(const Result &)> &fits, std::chrono::milliseconds wait);

    /// `done` is called on the worker's thread after each scan that ends,
    /// with the worker's lock held: it must not call back into the worker.
    void setScanDone(std::function<void()> done);

    int asked() const { return m_asked.load(); }
    int done() const { return m_done.load(); }

private:
    void work();

    const std::atomic<unsigned> &m_look;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::optional<Request> m_pending;
    std::optional<Request> m_running;
    std::optional<Result> m_last;
    std::atomic<bool> m_stop{false};
    /// Ends the scan under way early: set when the worker ends, or when the
    /// scan asked for cannot use the one that runs.
    std::atomic<bool> m_abort{false};
    std::function<void()> m_scanDone;
    std::atomic<int> m_asked{0};
    std::atomic<int> m_done{0};
    std::thread m_thread;
};

} // namespace tovanel::detail
