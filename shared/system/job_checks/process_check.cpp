#include "process_check.h"

#include "cp932.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tovanel {

namespace {

QString shown(const QByteArray &localBytes)
{
    return QString::fromLocal8Bit(localBytes);
}

/// Whether `pid` is in (after, upTo], pids counting on from 1 past the
/// largest.
bool inRange(qint64 pid, qint64 after, qint64 upTo)
{
    return after <= upTo ? pid > after && pid <= upTo : pid > after || pid <= upTo;
}

} // namespace

ProcessCheck::~ProcessCheck() = default;

ProcessCheck::ProcessCheck(QList<QByteArray> names, uid_t uid, bool anyUser, QString procRoot)
    : m_uid(uid), m_anyUser(anyUser), m_proc(std::move(procRoot))
{
    char text[32];
    const ssize_t size = m_proc.read("sys/kernel/pid_max", text, sizeof text - 1);
    if (size > 0)
        m_pidMax = qMax<qint64>(QByteArray(text, size).trimmed().toLongLong(), 2);
    // The settings hold CP932; the kernel holds the names in the locale's bytes.
    for (const QByteArray &name : names)
        m_names << QFile::encodeName(cp932::decode(name));
    QStringList shownNames;
    for (const QByteArray &name : std::as_const(m_names))
        shownNames << shown(name);
    m_namesShown = shownNames.join(QLatin1Char(','));
    m_freeWhy = QStringLiteral("no process %1 runs (%2)")
                    .arg(shownNames.join(QLatin1Char(',')), m_anyUser ? QStringLiteral("any user's: run as root")
                                                                      : QStringLiteral("the user's own"));
}

bool ProcessCheck::look(pid_t pid, Seen &seen, Look how) const
{
    if (!m_anyUser) {
        const std::optional<uid_t> owner = m_proc.ownerOf(pid);
        if (!owner)
            return false;
        seen.foreign = *owner != m_uid;
        if (seen.foreign) {
            seen.match = -1;
            return true;
        }
    }
    // At first sight only a name could match, and its comm alone (a much
    // cheaper read than its stat) tells that it does not.
    if (how == Look::FirstSight) {
        char comm[64];
        const ssize_t size = m_proc.readOf(pid, "comm", comm, sizeof comm);
        if (size > 0 && comm[size - 1] == '\n') {
            seen.comm = QByteArray(comm, size - 1);
            if (!commMatches(seen.comm)) {
                seen.running = true;
                seen.startTime = 0;
                seen.exe.clear();
                seen.script.clear();
                seen.exeKnown = false;
                seen.match = -1;
                return true;
            }
        }
    }
    const std::optional<proc::StatLine> line = m_proc.statOf(pid);
    if (!line)
        return false;
    const bool sameProcess = seen.startTime == line->startTime && seen.comm == line->comm;
    seen.running = line->state != 'Z' && line->state != 'X';
    seen.startTime = line->startTime;
    seen.comm = line->comm;
    // Most processes made on a busy machine are gone a tick later: their
    // executable and script are read from the second look on.
    if (how == Look::FirstSight) {
        seen.exe.clear();
        seen.script.clear();
        seen.exeKnown = false;
    } else if (how == Look::Fresh || !sameProcess || !seen.exeKnown) {
        seen.exeKnown = true;
        QByteArray exe = m_proc.linkOf(pid, "exe");
        if (exe.endsWith(" (deleted)"))
            exe.chop(10);
        seen.exe = exe.mid(exe.lastIndexOf('/') + 1);
        // Without its executable (a thread of the kernel's, or one we may
        // not read) the name it runs under tells the interpreter.
        const bool interpreter = interpreterName(seen.exe.isEmpty() ? seen.comm : seen.exe);
        const QByteArray script = interpreter ? scriptOf(pid) : QByteArray();
        seen.script = script.mid(script.lastIndexOf('/') + 1);
    }
    match(seen);
    return true;
}

QByteArray ProcessCheck::scriptOf(pid_t pid) const
{
    char buffer[4096];
    const ssize_t size = m_proc.readOf(pid, "cmdline", buffer, sizeof buffer);
    if (size <= 0)
        return {};
    QList<QByteArray> arguments = QByteArray(buffer, size).split('\0');
    // An argument that runs past what was read is not known whole.
    if (size == ssize_t(sizeof buffer) || arguments.last().isEmpty())
        arguments.removeLast();
    const QByteArray cwd = QByteArray::number(pid) + "/cwd/";
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        if (argument.isEmpty())
            continue;
        // A relative name is the process's own, from its working directory.
        // A network or FUSE file system that does not answer must not hold
        // up the tick, nor may an argument mount anything: regularFile()
        // asks only what the kernel holds.
        if (m_proc.regularFile(argument.startsWith('/') ? argument : cwd + argument))
            return argument;
    }
    return {};
}

bool ProcessCheck::interpreterName(QByteArrayView name)
{
    // Shells, then the script languages. A version may follow the name.
    static constexpr std::string_view Interpreters[] = {
        "sh", "dash", "bash", "zsh", "ksh", "mksh", "yash", "fish", "csh", "tcsh", "busybox",
        "python", "pypy", "perl", "ruby", "node", "nodejs", "php", "lua", "luajit", "tclsh", "expect",
    };
    for (const std::string_view interpreter : Interpreters) {
        const QByteArrayView base(interpreter.data(), qsizetype(interpreter.size()));
        if (!name.startsWith(base))
            continue;
        const QByteArrayView version = name.sliced(base.size());
        if (std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
            return true;
    }
    return false;
}

void ProcessCheck::note(pid_t pid, const Seen &seen)
{
    const bool listed = m_matching.contains(pid);
    if (seen.match >= 0 && !listed)
        m_matching << pid;
    else if (seen.match < 0 && listed)
        m_matching.removeOne(pid);
}

bool ProcessCheck::commMatches(const QByteArray &comm) const
{
    return std::any_of(m_names.cbegin(), m_names.cend(), [&](const QByteArray &name) {
        return comm == name || (name.size() > CommBytes && comm.size() == CommBytes && name.startsWith(comm));
    });
}

void ProcessCheck::match(Seen &seen) const
{
    seen.match = -1;
    if (seen.foreign || !seen.running)
        return;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        const QByteArray &name = m_names[i];
        // The kernel cuts comm to its first bytes, inside a character too.
        std::optional<By> by;
        if (seen.comm == name)
            by = By::Comm;
        else if (name.size() > CommBytes && seen.comm.size() == CommBytes && name.startsWith(seen.comm))
            by = By::CommStart;
        else if (!seen.exe.isEmpty() && seen.exe == name)
            by = By::Executable;
        else if (!seen.script.isEmpty() && seen.script == name)
            by = By::Script;
        if (by) {
            seen.match = int(i);
            seen.by = *by;
            return;
        }
    }
}

QList<ProcessCheck::Match> ProcessCheck::matches() const
{
    QList<pid_t> pids = m_matching;
    std::sort(pids.begin(), pids.end());
    QList<Match> found;
    for (const pid_t pid : pids) {
        const Seen seen = m_seen.value(pid);
        if (seen.match < 0)
            continue;
        Match m{pid, m_names[seen.match], seen.by, seen.comm, {}, {}};
        m.executable = m_proc.linkOf(pid, "exe");
        if (seen.by == By::Script)
            m.script = scriptOf(pid);
        found << m;
    }
    return found;
}

void ProcessCheck::forget(pid_t pid)
{
    m_seen.remove(pid);
    m_matching.removeOne(pid);
}

CheckState ProcessCheck::busyWith(pid_t pid, const Seen &seen) const
{
    const QString name = shown(m_names[seen.match]);
    return {true, QStringLiteral("process %1 (pid %2) runs").arg(name).arg(pid), name};
}

std::optional<CheckState> ProcessCheck::stillBusy()
{
    if (m_busyPid <= 0)
        return std::nullopt;
    Seen &seen = m_seen[m_busyPid];
    const Seen before = seen;
    if (look(m_busyPid, seen) && seen.startTime == before.startTime && seen.match >= 0)
        return busyWith(m_busyPid, seen);
    forget(m_busyPid);
    m_busyPid = 0;
    return std::nullopt;
}

qint64 ProcessCheck::lastPid()
{
    // The fifth field of loadavg: the pid the kernel gave out last. While it
    // stays, no process was made. One open for the run.
    if (!m_loadavg.valid())
        m_loadavg = m_proc.open("loadavg");
    char text[128];
    const ssize_t size = proc::readWhole(m_loadavg.get(), text, sizeof text - 1);
    if (size <= 0)
        return -1;
    // "0.00 0.01 0.05 1/123 4567\n", read in place.
    const char *end = text + size;
    while (end > text && (end[-1] == '\n' || end[-1] == ' '))
        --end;
    const char *start = end;
    while (start > text && start[-1] != ' ')
        --start;
    qint64 pid = -1;
    const auto [next, error] = std::from_chars(start, end, pid);
    return error == std::errc() && next == end && start < end ? pid : -1;
}

qint64 ProcessCheck::madeSince(qint64 last) const
{
    qint64 made = last - m_lastPid;
    if (made < 0)
        made += m_pidMax;
    return made;
}

bool ProcessCheck::wholeListDue(qint64 last, qint64 made, bool beforeExit) const
{
    // On the first tick; on a jump the pids cannot explain; now and then, to
    // forget the ended ones; and when a free answer will power off, when
    // every process is read anew.
    return beforeExit || m_tick == 1 || last < 0 || m_lastPid < 0 || made > MaxNewPerTick
        || m_tick - m_listedAt >= ListEvery;
}

void ProcessCheck::scan(bool beforeExit)
{
    QHash<pid_t, Seen> now;
    now.reserve(m_seen.size() + 16);
    QList<pid_t> recent;
    for (const pid_t pid : m_proc.numbered()) {
        auto known = m_seen.find(pid);
        Seen seen = known != m_seen.end() ? *known : Seen{};
        // New since the last list; on the first, every process is.
        if (known == m_seen.end()) {
            seen.seenTick = m_tick;
            if (m_tick > 1)
                recent << pid;
        }
        Look how = Look::Again;
        if (beforeExit)
            how = Look::Fresh;
        else if (known == m_seen.end() && m_tick > 1)
            how = Look::FirstSight;
        if ((known == m_seen.end() || beforeExit) && !look(pid, seen, how))
            continue;
        now.insert(pid, seen);
    }
    m_seen = std::move(now);
    m_order = m_seen.keys();
    m_matching.clear();
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it) {
        if (it->match >= 0)
            m_matching << it.key();
    }
    for (const pid_t pid : std::as_const(m_recent)) {
        if (m_seen.contains(pid) && m_seen[pid].seenTick >= m_tick - 1 && !recent.contains(pid))
            recent << pid;
    }
    m_recent = recent;
}

bool ProcessCheck::listingPays(qint64 made) const
{
    // A list of the part of /proc that holds the new pids costs about one
    // open; a list of the whole, an open for every few processes known.
    return made > OpenAtMost && (m_proc.listsByRange() || made * EntriesPerOpen >= m_seen.size());
}

bool ProcessCheck::lookNew(pid_t pid)
{
    Seen seen;
    seen.seenTick = m_tick;
    if (!look(pid, seen, Look::FirstSight))
        return false;
    m_seen.insert(pid, seen);
    note(pid, seen);
    m_recent << pid;
    m_order << pid;
    return true;
}

void ProcessCheck::walkNew(qint64 last, qint64 made)
{
    // A pid is given out a moment before its process can be read: the
    // newest, when it could not be read, is tried once more on the next
    // tick. Any other that cannot be read has ended.
    QList<pid_t> pending;
    for (const pid_t pid : std::as_const(m_pending)) {
        if (!m_seen.contains(pid))
            lookNew(pid);
    }
    qint64 pid = m_lastPid;
    for (qint64 k = 0; k < made; ++k) {
        if (++pid >= m_pidMax)
            pid = 1;
        if (!lookNew(pid_t(pid)) && pid == last)
            pending << pid_t(pid);
    }
    m_pending = std::move(pending);
}

void ProcessCheck::listNew(qint64 last)
{
    // From where the last tick's new pids begin, so that the list also
    // tells which of them have ended since, without opening them.
    qint64 from = m_lastPidBefore;
    if (from < 0 || !inRange(m_lastPid, from, last) || last - from + (last < from ? m_pidMax : 0) > MaxNewPerTick)
        from = m_lastPid;
    QList<pid_t> listed;
    if (from < last) {
        listed = m_proc.pidsIn(pid_t(from), pid_t(last));
    } else {
        listed = m_proc.pidsIn(pid_t(from), pid_t(m_pidMax));
        listed += m_proc.pidsIn(0, pid_t(last));
        std::sort(listed.begin(), listed.end());
    }
    for (const pid_t pid : std::as_const(listed)) {
        if (!m_seen.contains(pid))
            lookNew(pid);
    }
    const QList<pid_t> recent = m_recent;
    for (const pid_t pid : recent) {
        if (inRange(pid, from, last) && m_seen.value(pid).seenTick < m_tick
            && !std::binary_search(listed.cbegin(), listed.cend(), pid)) {
            forget(pid);
            m_recent.removeOne(pid);
        }
    }
    // The newest, when it was not listed yet, is tried once more.
    m_pending.clear();
    if (!m_seen.contains(pid_t(last)))
        m_pending << pid_t(last);
}

void ProcessCheck::lookAgain()
{
    // A new process is read a second time a tick later, as it may have
    // become another program; the known ones are read again one at a time
    // in turn, one every few ticks.
    QList<pid_t> again;
    for (const pid_t pid : std::as_const(m_recent)) {
        if (m_seen.value(pid).seenTick < m_tick)
            again << pid;
    }
    if (!m_order.isEmpty() && m_tick % RecheckEvery == 0)
        again << m_order[(m_recheckAt++) % m_order.size()];
    for (const pid_t pid : again) {
        auto seen = m_seen.find(pid);
        if (seen == m_seen.end())
            continue;
        if (look(pid, *seen)) {
            note(pid, *seen);
        } else {
            m_seen.erase(seen);
            m_matching.removeOne(pid);
        }
    }
    m_recent.removeIf([this](pid_t pid) { return !m_seen.contains(pid) || m_seen[pid].seenTick < m_tick; });
}

CheckState ProcessCheck::askMatching()
{
    // Only the processes that matched when last read are read again: a
    // match from an earlier look must still be there.
    const QList<pid_t> matching = m_matching;
    for (const pid_t pid : matching) {
        const auto it = m_seen.find(pid);
        if (it == m_seen.end() || !look(pid, *it)) {
            forget(pid);
            continue;
        }
        note(pid, *it);
        if (it->match >= 0) {
            m_busyPid = pid;
            return busyWith(pid, *it);
        }
    }
    return {false, m_freeWhy, m_namesShown};
}

CheckState ProcessCheck::probe(bool beforeExit)
{
    ++m_tick;
    // While one match runs, a look at it alone answers.
    if (const std::optional<CheckState> busy = stillBusy())
        return *busy;

    // The processes made since the last tick are those of the pids the
    // kernel gave out since. A few are opened each; more are listed, and
    // only those listed are read, as most of them are gone by now.
    const qint64 last = lastPid();
    const qint64 made = madeSince(last);
    if (wholeListDue(last, made, beforeExit)) {
        scan(beforeExit);
        m_listedAt = m_tick;
        m_pending.clear();
    } else if (listingPays(made)) {
        listNew(last);
    } else {
        walkNew(last, made);
    }
    m_lastPidBefore = m_lastPid;
    m_lastPid = last;
    if (!beforeExit)
        lookAgain();
    return askMatching();
}

} // namespace tovanel
