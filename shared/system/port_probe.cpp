#include "port_probe.h"
#include "errno_text.h"
#include "unique_fd.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

namespace tovanel::detail {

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
/// for a character device, the names the device goes by. Before a power-off
/// (`free` is ScanNow) nothing kept stands: a name made under /dev since,
/// and a lock under it, must be seen then. Null, with `*error` set, when
/// the name leads nowhere.
const Port *resolvePort(const QString &device, ProbeCache &cache, FreeAnswer free, int *error)
{
    const Port *port = cache.resolve(device, free == FreeAnswer::ScanNow);
    if (!port)
        *error = errno;
    return port;
}

/// A live UUCP lock under any name the device goes by: the port is in use.
std::optional<PortProbe> lockedByUucp(const QString &device, const Port &port, ProbeCache &cache, FreeAnswer free)
{
    const UucpLock lock = cache.lockHolder(port.lockNames, free == FreeAnswer::ScanNow);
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

/// A holder found before that still has the device open, through any node:
/// the port is in use, and the probe need not open it.
std::optional<PortProbe> keptHolderStillOpen(const QString &device, dev_t rdev, ProbeCache &cache)
{
    const qint64 pid = cache.keptHolder(rdev);
    if (!pid)
        return std::nullopt;
    // The answer of every tick while the port is held, put together without arg()'s parse.
    return answer(device, State::InUse, device + QStringLiteral(": open in pid ") + QString::number(pid), 0, pid);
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
OwnOpen openAndTryLock(const QByteArray &real, dev_t nodeDev, ino_t nodeIno, ProbeCache &cache)
{
    cache.beforeOwnOpen(QFile::decodeName(real), nodeDev, nodeIno);
    OwnOpen own;
    UniqueFd fd(::open(real.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        own.error = errno;
        cache.afterOwnClose(false);
        return own;
    }
    termios tio {};
    own.terminal = ::tcgetattr(fd.get(), &tio) == 0;
    // Our own lock, when we get it, goes with the close just below.
    own.flocked = own.terminal && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    fd.reset();
    cache.afterOwnClose(true);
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
PortProbe lockedByFlock(const QString &device, dev_t nodeDev, ino_t nodeIno, ProbeCache &cache)
{
    const qint64 pid = cache.flockHolder(nodeDev, nodeIno);
    return answer(device, State::InUse,
                  pid ? QStringLiteral("%1: locked by pid %2 (flock)").arg(device).arg(pid)
                      : device + QStringLiteral(": locked by another program (flock)"),
                  EWOULDBLOCK, pid);
}

/// The last word: whether another process has the device open, from the
/// kept scan or a new one. Free only when a scan says nobody; in use while
/// that is not known yet.
PortProbe openElsewhere(const QString &device, dev_t rdev, ProbeCache &cache, FreeAnswer free,
                        std::optional<std::chrono::milliseconds> wait = std::nullopt)
{
    const std::optional<OpenHolders> holders = cache.holders(rdev, free == FreeAnswer::ScanNow, wait);
    if (!holders)
        return answer(device, State::InUse, device + QStringLiteral(": not known yet whether another process has it open"));
    if (holders->pid)
        return answer(device, State::InUse, QStringLiteral("%1: open in pid %2").arg(device).arg(holders->pid), 0,
                      holders->pid);
    return answer(device, State::Free, device + QStringLiteral(": free"));
}

/// The tests of the port itself, before the look at every other process:
/// the answer when one of them decides, else nullopt with `*rdev` set.
std::optional<PortProbe> portTests(const QString &device, ProbeCache &cache, FreeAnswer free, dev_t *rdev)
{
    if (device.isEmpty())
        return answer(device, State::Unusable, QStringLiteral("the name names no port"));

    int error = 0;
    const Port *port = resolvePort(device, cache, free, &error);
    if (!port)
        return answer(device, State::Unusable, device + QStringLiteral(": ") + errnoText(error), error);
    if (!S_ISCHR(port->mode))
        return answer(device, State::Unusable, device + QStringLiteral(": not a character device"), ENOTTY);

    if (std::optional<PortProbe> locked = lockedByUucp(device, *port, cache, free)) {
        cache.heldByLock(port->rdev);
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
        cache.heldByLock(*rdev);
        return lockedByFlock(device, nodeDev, nodeIno, cache);
    }
    cache.lockGone(*rdev);
    return std::nullopt;
}

} // namespace

PortProbe probeDevice(const QString &device, ProbeCache &cache, FreeAnswer free)
{
    cache.beginProbe(free == FreeAnswer::ScanNow);
    dev_t rdev = 0;
    if (std::optional<PortProbe> decided = portTests(device, cache, free, &rdev))
        return *decided;
    return openElsewhere(device, rdev, cache, free);
}

std::optional<PortProbe> startProbeBeforeExit(const QString &device, ProbeCache &cache)
{
    cache.beginProbe(true);
    dev_t rdev = 0;
    if (std::optional<PortProbe> decided = portTests(device, cache, FreeAnswer::ScanNow, &rdev))
        return decided;
    // Asks for the scan; only a scan begun at this probe is taken.
    cache.beginLook();
    if (cache.holders(rdev, true, std::chrono::milliseconds(0)))
        return openElsewhere(device, rdev, cache, FreeAnswer::ScanNow, std::chrono::milliseconds(0));
    return std::nullopt;
}

std::optional<PortProbe> finishProbeBeforeExit(const QString &device, ProbeCache &cache)
{
    const Port *port = cache.resolve(device);
    if (!port || !S_ISCHR(port->mode)) {
        dev_t rdev = 0;
        return portTests(device, cache, FreeAnswer::ScanNow, &rdev)
            .value_or(answer(device, State::Unusable, device + QStringLiteral(": gone while it was looked at")));
    }
    const std::optional<OpenHolders> look = cache.lookIn(port->rdev);
    if (!look)
        return std::nullopt;
    // What happened while the scan ran: a lock, a flock, another device
    // behind the name; the holder it found (still there, or gone).
    dev_t rdev = 0;
    if (std::optional<PortProbe> decided = portTests(device, cache, FreeAnswer::ScanNow, &rdev))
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
    detail::ProbeCache once(detail::ProbeCache::TrustNothing);
    return detail::probeDevice(device, once);
}

} // namespace tovanel
