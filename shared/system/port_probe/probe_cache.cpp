#include "probe_cache.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovanel::detail {

ProbeCache::ProbeCache(std::chrono::milliseconds trust, Clock now)
    : ProbeCache(trust, std::move(now), true)
{
}

ProbeCache::ProbeCache(NothingKept)
    : ProbeCache(std::chrono::milliseconds(0), &std::chrono::steady_clock::now, false)
{
}

ProbeCache::ProbeCache(std::chrono::milliseconds trust, Clock now, bool keeps)
    : m_trust(trust)
    , m_keeps(keeps)
    , m_now(std::move(now))
    , m_inotify(keeps ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1)
    , m_ledger(m_inotify.get())
    , m_locks(m_inotify.get())
    , m_port(m_inotify.get(), [this](int watch) { return m_locks.watches(watch); })
    , m_worker(m_look)
{
}

ProbeCounts ProbeCache::counts() const
{
    return {m_worker.asked(), m_worker.done(), m_flocks.reads(), m_locks.reads(), m_port.walks()};
}

// The rule's terms.

bool ProbeCache::keptFits(dev_t rdev) const
{
    return m_kept && m_kept->request.epoch == m_epoch && m_kept->request.rdev == rdev;
}

bool ProbeCache::usable(const ScanWorker::Result &result, dev_t rdev, unsigned minStart) const
{
    return result.request.epoch == m_epoch && result.request.rdev == rdev && result.request.startLook >= minStart;
}

bool ProbeCache::trusted(const ScanWorker::Request &scan, std::chrono::milliseconds ahead) const
{
    return m_now() + ahead - scan.at < m_trust;
}

std::optional<unsigned> ProbeCache::scanUnderWay(const ScanWorker::Snapshot &now, dev_t rdev, unsigned minStart) const
{
    // A request not yet begun begins late enough whatever its look.
    if (now.pending && now.pending->epoch == m_epoch && now.pending->rdev == rdev)
        return now.pending->look;
    if (now.running && now.running->epoch == m_epoch && now.running->rdev == rdev
        && now.running->startLook >= minStart && trusted(*now.running))
        return now.running->look;
    return std::nullopt;
}

void ProbeCache::drop()
{
    m_kept.reset();
    m_flocks.forget();
    ++m_epoch; // what scans asked for before may have missed it
}

void ProbeCache::nobodyKnown(bool nobody, dev_t rdev)
{
    m_nobodyOn = nobody ? std::optional(rdev) : std::nullopt;
    m_ledger.resetNet();
}

void ProbeCache::keep(const ScanWorker::Result &result)
{
    nobodyKnown(!result.holders.pid, result.request.rdev);
    m_kept = result;
}

void ProbeCache::takeResult(dev_t rdev)
{
    const std::optional<ScanWorker::Result> last = m_worker.snapshot().last;
    if (last && usable(*last, rdev, 0) && (!m_kept || last->request.look >= m_kept->request.look))
        keep(*last);
}

void ProbeCache::requestScan(dev_t rdev)
{
    m_worker.ask({rdev, m_now(), m_epoch, m_look}, m_minStart);
}

// The events.

void ProbeCache::readEvents()
{
    if (!m_inotify.valid())
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_ledger.lost();
                m_port.markNamesStale();
                continue;
            }
            if (m_ledger.take(*event))
                continue;
            m_port.folderEvent(*event);
            if (m_locks.folderEvent(*event, m_port.port().lockNames))
                m_port.markNamesStale();
            // Anything else is what is left of a watch removed before (its IN_IGNORED above all).
        }
        if (n < ssize_t(sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1))
            break; // all there was: spare the read that would say so
    }
    m_drainedLook = m_look;
}

void ProbeCache::settleEvents(int ownOpens)
{
    const OpenCloseLedger::Foreign foreign = m_ledger.settle(ownOpens);
    if (!foreign.any)
        return;
    drop();
    if (foreign.lost)
        m_nobodyOn.reset(); // events lost, or the node gone: nothing is known
    if (foreign.opened)
        m_foreignOpen = true;
}

// The steps of a probe.

void ProbeCache::beginProbe(bool decisive)
{
    const unsigned look = ++m_look;
    m_foreignOpen = false;
    // Decisive: a scan begun at this probe. One begun earlier, even a tick
    // before, may have read a process's descriptors before it opened the
    // device through a node whose opens we do not hear of.
    m_minStart = decisive ? look : 0;
    if (!m_keeps) {
        drop();
        m_nobodyOn.reset();
        m_heldByLockOn.reset();
    }
}

const Port *ProbeCache::resolve(const QString &device, bool anew)
{
    struct stat node {};
    if (!m_port.look(device, &node))
        return nullptr;
    // What was made under /dev or in the lock folders since the last probe.
    readEvents();
    return m_port.resolve(device, node, anew || !m_keeps);
}

UucpLock ProbeCache::lockHolder(const QList<QByteArray> &names, bool reread)
{
    const UucpLock lock = m_locks.holder(names, reread || !m_keeps);
    if (m_locks.takeNewFolder())
        m_port.markNamesStale();
    return lock;
}

qint64 ProbeCache::keptHolder(dev_t rdev)
{
    takeResult(rdev);
    if (!keptFits(rdev) || !m_kept->holders.pid)
        return 0;
    if (stillHolds(m_kept->holders, rdev))
        return m_kept->holders.pid;
    // Let go: look anew. The only holder gone leaves nobody, as far as is
    // known until that look is in.
    const bool only = m_kept->holders.processes <= 1;
    drop();
    nobodyKnown(only, rdev);
    return 0;
}

void ProbeCache::beforeOwnOpen(const QString &path, dev_t nodeDev, ino_t nodeIno)
{
    if (!m_inotify.valid()) {
        drop();
        m_nobodyOn.reset();
        return;
    }
    // Events read earlier in this probe (as the port was resolved) are
    // counted here; what came since then counts after the close.
    if (m_drainedLook != m_look)
        readEvents();
    settleEvents(0);
    if (m_ledger.follows(path, nodeDev, nodeIno))
        return;
    drop();
    m_nobodyOn.reset();
    m_ledger.follow(path, nodeDev, nodeIno);
    // The removal of the old watch may have queued its IN_IGNORED.
    readEvents();
    m_ledger.discard();
}

void ProbeCache::afterOwnClose(bool ownOpen)
{
    if (!m_inotify.valid() || !m_ledger.watching()) {
        drop();
        m_nobodyOn.reset();
        m_ledger.discard();
        return;
    }
    readEvents();
    settleEvents(ownOpen ? 1 : 0);
}

qint64 ProbeCache::flockHolder(dev_t nodeDev, ino_t nodeIno)
{
    // beforeOwnOpen() has dropped what was kept if the node is another one now.
    return m_flocks.holder(nodeDev, nodeIno, m_ledger.followsNode(nodeDev, nodeIno));
}

void ProbeCache::heldByLock(dev_t rdev)
{
    m_heldByLockOn = rdev;
}

void ProbeCache::lockGone(dev_t rdev)
{
    if (m_heldByLockOn == rdev && !m_foreignOpen)
        nobodyKnown(true, rdev);
    m_heldByLockOn.reset();
}

std::optional<OpenHolders> ProbeCache::holders(dev_t rdev, bool scanIfFree, std::optional<std::chrono::milliseconds> wait)
{
    const unsigned minStart = scanIfFree ? m_minStart : 0;
    keptHolder(rdev); // takes in a finished scan
    const bool fits = keptFits(rdev);
    // A holder kept stands (keptHolder() has just seen it hold on); a
    // "nobody" kept stands for an ordinary probe while it is trusted, and for
    // a decisive one only when its scan began at that probe.
    if (fits
        && (m_kept->holders.pid
            || (scanIfFree ? m_kept->request.startLook >= minStart : trusted(m_kept->request))))
        return m_kept->holders;
    // Nobody, as far as is known without a scan (the one holder let go just
    // now, say): an ordinary probe that cannot wait for the scan shows that,
    // and takes the scan's word when it is in.
    const bool letGo = !scanIfFree && m_nobodyOn == rdev && m_ledger.netOpens() <= 0;

    // A scan asked for already and good for this probe is waited for, not
    // asked again: one not yet begun, or one under way that began late enough.
    unsigned waitLook = 0;
    if (const std::optional<unsigned> look = scanUnderWay(m_worker.snapshot(), rdev, minStart)) {
        waitLook = *look;
    } else {
        requestScan(rdev);
        waitLook = m_look;
    }
    const std::optional<ScanWorker::Result> done = m_worker.await(
        [&](const ScanWorker::Result &result) { return usable(result, rdev, minStart) && result.request.look >= waitLook; },
        wait.value_or(m_scanWait));
    if (done) {
        keep(*done);
        return m_kept->holders;
    }
    // Not done yet: a "nobody" only grown old may stand in for an ordinary probe.
    if (fits && !scanIfFree && !m_kept->holders.pid)
        return m_kept->holders;
    if (letGo)
        return OpenHolders{};
    return std::nullopt;
}

std::optional<OpenHolders> ProbeCache::lookIn(dev_t rdev)
{
    takeResult(rdev);
    if (keptFits(rdev) && m_kept->request.startLook >= m_minStart)
        return m_kept->holders;
    const ScanWorker::Snapshot now = m_worker.snapshot();
    if (!scanUnderWay(now, rdev, m_minStart) && !(now.last && usable(*now.last, rdev, m_minStart)))
        requestScan(rdev);
    return std::nullopt;
}

void ProbeCache::announce(const QString &device, bool beforeExit)
{
    ++m_look;
    // The port is resolved when first announced, or else at its first probe.
    if (!m_port.resolves(device) && (device.isEmpty() || !resolve(device)))
        return;
    const Port &port = m_port.port();
    if (!S_ISCHR(port.mode))
        return;
    const dev_t rdev = port.rdev;
    // The node is watched before the first scan begins, so that what
    // happens there from now on is seen.
    const QString real = QFile::decodeName(port.real);
    if (!m_ledger.follows(real, port.nodeDev, port.nodeIno))
        beforeOwnOpen(real, port.nodeDev, port.nodeIno);
    // The probe before the exit begins its own scan: one begun now could
    // miss an open made before that probe.
    if (beforeExit)
        return;
    takeResult(rdev); // a kept holder is looked at by the next probe
    if (keptFits(rdev) && m_kept->holders.pid)
        return;
    // A kept answer that is still trusted at the next probe (asked a little
    // ahead of the end of the trust, so that the next probe finds it done).
    constexpr auto Lead = std::chrono::seconds(2);
    if (keptFits(rdev) && trusted(m_kept->request, Lead))
        return;
    if (scanUnderWay(m_worker.snapshot(), rdev, 0))
        return;
    requestScan(rdev);
}

} // namespace tovanel::detail
