#include "process_check.h"

#include "cp932.h"
#include "proc_read.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovanel {

using proc::parseStat;
using proc::readSmall;
using proc::StatLine;

namespace {

QString shown(const QByteArray &localBytes)
{
    return QString::fromLocal8Bit(localBytes);
}

} // namespace

ProcessCheck::~ProcessCheck()
{
    if (m_loadavg >= 0)
        ::close(m_loadavg);
}

ProcessCheck::ProcessCheck(QList<QByteArray> names, uid_t uid, bool anyUser, QString procRoot)
    : m_uid(uid), m_anyUser(anyUser), m_procRoot(QFile::encodeName(procRoot))
{
    char text[32];
    const ssize_t size = readSmall("/proc/sys/kernel/pid_max", text, sizeof text - 1);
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
    char path[PATH_MAX];
    if (!m_anyUser) {
        std::snprintf(path, sizeof path, "%s/%d", m_procRoot.constData(), int(pid));
        struct stat st {};
        if (::stat(path, &st) != 0)
            return false;
        seen.foreign = st.st_uid != m_uid;
        if (seen.foreign) {
            seen.match = -1;
            return true;
        }
    }
    char stat[512];
    std::snprintf(path, sizeof path, "%s/%d/stat", m_procRoot.constData(), int(pid));
    const ssize_t size = readSmall(path, stat, sizeof stat);
    const std::optional<StatLine> line = size > 0 ? parseStat(stat, size) : std::nullopt;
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
        char target[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%d/exe", m_procRoot.constData(), int(pid));
        const ssize_t n = ::readlink(path, target, sizeof target);
        QByteArray exe = n > 0 ? QByteArray(target, n) : QByteArray();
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
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%d/cmdline", m_procRoot.constData(), int(pid));
    char buffer[4096];
    const ssize_t size = readSmall(path, buffer, sizeof buffer);
    if (size <= 0)
        return {};
    QList<QByteArray> arguments = QByteArray(buffer, size).split('\0');
    // An argument that runs past what was read is not known whole.
    if (size == ssize_t(sizeof buffer) || arguments.last().isEmpty())
        arguments.removeLast();
    const QByteArray cwd = m_procRoot + '/' + QByteArray::number(pid) + "/cwd/";
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        if (argument.isEmpty())
            continue;
        // A relative name is the process's own, from its working directory.
        // The attributes the kernel holds are enough: a network or FUSE file
        // system that does not answer must not hold up the tick, nor may an
        // argument mount anything.
        const QByteArray file = argument.startsWith('/') ? argument : cwd + argument;
        struct statx st {};
        if (::statx(AT_FDCWD, file.constData(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0
            && S_ISREG(st.stx_mode))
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
        char path[PATH_MAX], target[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%d/exe", m_procRoot.constData(), int(pid));
        const ssize_t n = ::readlink(path, target, sizeof target);
        if (n > 0)
            m.executable = QByteArray(target, n);
        if (seen.by == By::Script)
            m.script = scriptOf(pid);
        found << m;
    }
    return found;
}

qint64 ProcessCheck::lastPid()
{
    // The fifth field of loadavg: the pid the kernel gave out last. While it
    // stays, no process was made. One open for the run.
    if (m_loadavg < 0) {
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/loadavg", m_procRoot.constData());
        m_loadavg = ::open(path, O_RDONLY | O_CLOEXEC);
    }
    char text[128];
    const ssize_t size = m_loadavg < 0 ? -1 : ::pread(m_loadavg, text, sizeof text - 1, 0);
    if (size <= 0)
        return -1;
    const QByteArray line = QByteArray(text, size).trimmed();
    bool ok = false;
    const qint64 pid = line.mid(line.lastIndexOf(' ') + 1).toLongLong(&ok);
    return ok ? pid : -1;
}

void ProcessCheck::scan(bool beforeExit)
{
    DIR *proc = ::opendir(m_procRoot.constData());
    if (!proc)
        return;
    QHash<pid_t, Seen> now;
    now.reserve(m_seen.size() + 16);
    QList<pid_t> recent;
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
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
    ::closedir(proc);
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

CheckState ProcessCheck::probe(bool beforeExit)
{
    ++m_tick;

    // While one match runs, a look at it alone answers.
    if (m_busyPid > 0) {
        Seen &seen = m_seen[m_busyPid];
        const Seen before = seen;
        if (look(m_busyPid, seen) && seen.startTime == before.startTime && seen.match >= 0)
            return {true, QStringLiteral("process %1 (pid %2) runs").arg(shown(m_names[seen.match])).arg(m_busyPid),
                    shown(m_names[seen.match])};
        m_seen.remove(m_busyPid);
        m_matching.removeOne(m_busyPid);
        m_busyPid = 0;
    }

    // The processes made since the last tick are those of the pids the
    // kernel gave out since: each is read once, and again for two ticks, as
    // it may become another program. The whole list of /proc is read only
    // now and then (to forget the ended ones), on a jump the pids cannot
    // explain, and when a free answer will power off, when every process is
    // read anew. The known ones are read again one at a time in turn, one
    // every few ticks.
    const qint64 last = lastPid();
    qint64 made = last - m_lastPid;
    if (made < 0)
        made += m_pidMax;
    const bool listAll = beforeExit || m_tick == 1 || last < 0 || m_lastPid < 0 || made > MaxNewPerTick
        || m_tick - m_listedAt >= ListEvery;
    if (listAll) {
        scan(beforeExit);
        m_listedAt = m_tick;
        m_pending.clear();
    } else {
        // A pid is given out a moment before its process can be read: one
        // that could not be read is tried once more on the next tick.
        QList<pid_t> pending;
        const auto lookNew = [&](pid_t pid, bool retry) {
            Seen seen;
            seen.seenTick = m_tick;
            if (look(pid, seen, Look::FirstSight)) {
                m_seen.insert(pid, seen);
                note(pid, seen);
                m_recent << pid;
                m_order << pid;
            } else if (!retry) {
                pending << pid;
            }
        };
        for (const pid_t pid : std::as_const(m_pending)) {
            if (!m_seen.contains(pid))
                lookNew(pid, true);
        }
        qint64 pid = m_lastPid;
        for (qint64 k = 0; k < made; ++k) {
            if (++pid >= m_pidMax)
                pid = 1;
            lookNew(pid_t(pid), false);
        }
        m_pending = std::move(pending);
    }
    m_lastPid = last;
    if (!beforeExit) {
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

    // Only the processes that matched when last read are read again: a
    // match from an earlier look must still be there.
    const QList<pid_t> matching = m_matching;
    for (const pid_t pid : matching) {
        const auto it = m_seen.find(pid);
        if (it == m_seen.end() || !look(pid, *it)) {
            if (it != m_seen.end())
                m_seen.erase(it);
            m_matching.removeOne(pid);
            continue;
        }
        note(pid, *it);
        if (it->match >= 0) {
            m_busyPid = pid;
            return {true, QStringLiteral("process %1 (pid %2) runs").arg(shown(m_names[it->match])).arg(pid),
                    shown(m_names[it->match])};
        }
    }
    return {false, m_freeWhy, m_namesShown};
}

} // namespace tovanel
